# vornak_embed_folder(TARGET folder symbol [ALSO shared_folder...]) turns every file under `folder`
# (and under each ALSO folder: pages both programs share) into a generated C++ source that defines
# `symbol`: a table of {relative path, bytes}, every folder's files at the table's top. The table
# is rebuilt whenever a file in the folders changes; two folders holding the same name stop the
# build. CMakeLists.txt and C++ files beside the pages are left out.
function(vornak_embed_folder target folder symbol)
  cmake_parse_arguments(E "" "" "ALSO" ${ARGN})
  set(folders ${folder} ${E_ALSO})
  set(files)
  foreach(f ${folders})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${f}/*")
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "/CMakeLists\\.txt$|\\.(h|cpp)$")
  # A list cannot pass through -D intact; "|" never appears in the project's paths.
  string(REPLACE ";" "|" folder_arg "${folders}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embedded.cpp")
  # The file list, rewritten only when it changes, so that a removed page leaves the table too.
  file(CONFIGURE OUTPUT "${out}.files" CONTENT "${files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DFOLDERS=${folder_arg}" -DSYMBOL=${symbol} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${files} "${out}.files" ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${folders}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
