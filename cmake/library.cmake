# vornak_library(NAME [TESTING] SOURCES file... [DEPS target...] [LIBS external...])
# One static library per area. SOURCES names its .cpp files and the headers that have no .cpp of
# their own, so that every header has an owner. DEPS names every project library whose headers
# this area's files include, each one listed here even when another dependency already brings it:
# the layering check (scripts/check_layering.py) reads these lists and refuses an include of
# anything else. TESTING marks a library only tests, test hosts and benchmarks may use: the check
# refuses a production library that depends on one or includes its headers.
# LIBS are outside libraries (pkg-config targets, OpenSSL, ...).
function(vornak_library name)
  cmake_parse_arguments(L "TESTING" "" "SOURCES;DEPS;LIBS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vornak_library(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  # A library of headers alone (a test-only helper) still builds as an empty archive.
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX VORNAK_TESTING ${L_TESTING})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} ${L_LIBS})
  vornak_warnings(${name})
endfunction()
