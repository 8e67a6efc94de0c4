# wce_add_resources(<target> <file.rc> [LIBRARY] [DEPENDS files...])
#
# Compiles the .rc with llvm-rc (UTF-8 source: /C 65001, as llvm-rc ignores #pragma code_page) and
# embeds the resulting .res in <target> as a byte array that registers itself before any other
# constructor of the module runs, so that a library's DllMain can already load its resources.
# The .rc's own directory is searched for included files, and its icons, bitmaps and headers are
# dependencies of the build; name further ones after DEPENDS.

find_program(WCE_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)

function(wce_add_resources target rcfile)
  cmake_parse_arguments(ARG "LIBRARY" "" "DEPENDS" ${ARGN})
  set(embed ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedResources.cmake)
  get_filename_component(rc ${rcfile} ABSOLUTE)
  get_filename_component(rcdir ${rc} DIRECTORY)
  get_filename_component(rcname ${rc} NAME_WE)
  file(GLOB assets ${rcdir}/*.ico ${rcdir}/*.bmp ${rcdir}/*.h)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(res ${outdir}/${rcname}.res)
  set(cpp ${outdir}/${rcname}_res.cpp)
  string(MAKE_C_IDENTIFIER "${target}_${rcname}" symbol)
  # llvm-rc can leave a partial .res behind when it fails: it writes a temporary name that only a
  # successful run renames into place. It reads any argument that starts with a slash as an option,
  # so an absolute input path such as /check/... would be taken for /C: "--" ends the options.
  add_custom_command(
    OUTPUT ${res}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${WCE_LLVM_RC} /C 65001 /I ${rcdir} /FO ${res}.partial -- ${rc}
    COMMAND ${CMAKE_COMMAND} -E rename ${res}.partial ${res}
    DEPENDS ${rc} ${assets} ${ARG_DEPENDS}
    WORKING_DIRECTORY ${rcdir}
    COMMENT "Compiling resources ${rcname}.rc"
    VERBATIM)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${res} -DOUT=${cpp} -DSYMBOL=${symbol}
            -P ${embed}
    DEPENDS ${res} ${embed}
    COMMENT "Embedding resources ${rcname}.res"
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
  # A LIBRARY is loaded into a program of the layer and calls that program's resource functions:
  # it must not carry a second copy of the layer.
  if(NOT ARG_LIBRARY)
    target_link_libraries(${target} PRIVATE wce_user)
  endif()
endfunction()
