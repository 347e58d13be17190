# vornak_test(NAME src... LIBS lib...) declares one GoogleTest executable beside the code it tests.
# LIBS lists every project library the test's files include, its own area first.
include(GoogleTest)
function(vornak_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE VORNAK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORNAK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  vornak_warnings(${name})
  # The label is the executable, so a run can pick whole test programs (scripts/sanitize).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${name})
endfunction()
