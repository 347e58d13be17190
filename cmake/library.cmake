# vornak_library(NAME SOURCES file... [DEPS target...] [LIBS external...])
# One static library per area. DEPS names every project library whose headers this area's files
# include, each one listed here even when another dependency already brings it: the layering
# check (scripts/check_layering.py) reads these lists and refuses an include of anything else.
# LIBS are outside libraries (pkg-config targets, OpenSSL, ...).
function(vornak_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vornak_library(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_LIBS})
  vornak_warnings(${name})
endfunction()
