# vornak_embed_folder(TARGET folder symbol) turns every file under `folder` into a generated C++
# source that defines `symbol`: a table of {relative path, bytes}. The table is rebuilt whenever
# a file in the folder changes. CMakeLists.txt and C++ files beside the pages are left out.
function(vornak_embed_folder target folder symbol)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  list(FILTER files EXCLUDE REGEX "/CMakeLists\\.txt$|\\.(h|cpp)$")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embedded.cpp")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DSYMBOL=${symbol} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${folder}")
  target_sources(${target} PRIVATE ${out})
endfunction()
