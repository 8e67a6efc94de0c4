# The history's readers: tallostat's views and charts. Included by history/CMakeLists.txt.
# SQLITE3_INCLUDE_DIRS comes from history/CMakeLists.txt.

# Read-only queries of history.db and the billing periods sliced from its daily rows.
add_library(history_query STATIC ${CMAKE_CURRENT_LIST_DIR}/query.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/periods.cpp)
target_include_directories(history_query PUBLIC ${PROJECT_SOURCE_DIR})
# SQLite's header only: each program links the library, or, as tallostat does, binds the calls at
# their first use (tallostat/sqlite_on_demand.cpp).
target_include_directories(history_query PUBLIC ${SQLITE3_INCLUDE_DIRS})
target_link_libraries(history_query PUBLIC core_store)
