# Run at test time (TEST_INCLUDE_FILES): lists the test functions of a QtTest
# program and registers each one as its own CTest test.
#   TEST_EXECUTABLE, TEST_PREFIX, TEST_LABEL, TEST_TIMEOUT, CTEST_FILE
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${TEST_EXECUTABLE} -functions
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
set(script "")
if(NOT result EQUAL 0)
  string(APPEND script "add_test(${TEST_PREFIX}.NOT_LISTED ${TEST_EXECUTABLE} -functions)\n")
else()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      set(fn ${CMAKE_MATCH_1})
      string(APPEND script
        "add_test(${TEST_PREFIX}.${fn} ${TEST_EXECUTABLE} ${fn})\n"
        "set_tests_properties(${TEST_PREFIX}.${fn} PROPERTIES TIMEOUT ${TEST_TIMEOUT} LABELS ${TEST_LABEL}"
        " ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
    endif()
  endforeach()
endif()
file(WRITE ${CTEST_FILE} "${script}")
