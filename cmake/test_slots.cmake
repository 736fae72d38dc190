# How many tests run at once, taken from the machine at configure time.
# ctest has no "as many as the machine" of its own before 3.29 (a preset's
# jobs is a fixed number, and no number at all runs one test at a time),
# so the test preset only sets a ceiling and every test takes one slot of
# the resource "jobs" described here: ctest never runs more tests at once
# than there are slots, with or without the preset. The count follows the
# processors this configure may use (nproc: taskset and cgroup limits
# included), times a factor: the suite's tests mostly wait on sleeping
# writers and terminals, so it would leave most cores idle at one test per
# core. -DIPCDEMO_TEST_JOBS=N sets the count; ctest -j N lowers it.
set(IPCDEMO_TEST_JOBS "" CACHE STRING
    "Tests run at once (empty: three per processor this configure may use)")
set(ipcdemo_test_jobs "${IPCDEMO_TEST_JOBS}")
if(ipcdemo_test_jobs STREQUAL "")
    # nproc also obeys OMP_NUM_THREADS, which says nothing about tests.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=OMP_NUM_THREADS
        --unset=OMP_THREAD_LIMIT nproc
        OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT cores MATCHES "^[1-9][0-9]*$")
        cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    endif()
    math(EXPR ipcdemo_test_jobs "3 * ${cores}")
elseif(NOT ipcdemo_test_jobs MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "IPCDEMO_TEST_JOBS is ${IPCDEMO_TEST_JOBS}, not a count")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/test_jobs.json" CONTENT [[
{"version": {"major": 1, "minor": 0},
 "local": [{"jobs": [{"id": "machine", "slots": @ipcdemo_test_jobs@}]}]}
]] @ONLY)
# Written into the CTestTestfile, where every ctest reads it.
set(CTEST_RESOURCE_SPEC_FILE "${CMAKE_BINARY_DIR}/test_jobs.json")
# For add_test and gtest_discover_tests: PROPERTIES ${ipcdemo_test_slot}.
set(ipcdemo_test_slot RESOURCE_GROUPS jobs:1)
