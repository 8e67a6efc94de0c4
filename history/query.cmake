# The history's readers: tallostat's views and charts. Included by history/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)

# Read-only queries of history.db and the billing periods sliced from its daily rows.
add_library(history_query STATIC ${CMAKE_CURRENT_LIST_DIR}/query.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/periods.cpp)
target_include_directories(history_query PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(history_query PUBLIC PkgConfig::SQLITE3 core_store)
