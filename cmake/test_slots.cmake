# How many tests run at once, taken from the machine at configure time.
# ctest has no "as many as the machine" of its own before 3.29 (a preset's
# jobs is a fixed number, and no number at all runs one test at a time),
# so the test preset only sets a ceiling and every test takes one slot of
# the resource "jobs" described here: ctest never runs more tests at once
# than there are slots, with or without the preset. The count follows the
# processors this configure may use (nproc: taskset and cgroup limits
# included), three per processor: the suite's tests mostly wait on
# sleeping writers and terminals, so one per processor would leave most
# cores idle. Under the sanitizers, whose tests cost about twice the
# processor time, two. -DIPCDEMO_TEST_JOBS=N sets the count;
# -DIPCDEMO_TEST_SHARE=N gives this build its share of the machine when N
# suites run at once; ctest -j N lowers it.
set(IPCDEMO_TEST_JOBS "" CACHE STRING
    "Tests run at once (empty: three per processor this configure may use, two under the sanitizers)")
set(IPCDEMO_TEST_SHARE 1 CACHE STRING
    "Suites run at once on this machine, among which its processors are shared")
set(ipcdemo_test_jobs "${IPCDEMO_TEST_JOBS}")
if(NOT IPCDEMO_TEST_SHARE MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "IPCDEMO_TEST_SHARE is ${IPCDEMO_TEST_SHARE}, not a count")
endif()
if(ipcdemo_test_jobs STREQUAL "")
    # nproc also obeys OMP_NUM_THREADS, which says nothing about tests.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=OMP_NUM_THREADS
        --unset=OMP_THREAD_LIMIT nproc
        OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT cores MATCHES "^[1-9][0-9]*$")
        cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    endif()
    set(per_core 3)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
        set(per_core 2)
    endif()
    math(EXPR ipcdemo_test_jobs "${per_core} * ${cores} / ${IPCDEMO_TEST_SHARE}")
    if(ipcdemo_test_jobs LESS 2)
        set(ipcdemo_test_jobs 2)
    endif()
elseif(NOT ipcdemo_test_jobs MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "IPCDEMO_TEST_JOBS is ${IPCDEMO_TEST_JOBS}, not a count")
endif()
message(STATUS "Tests at once: ${ipcdemo_test_jobs}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/test_jobs.json" CONTENT [[
{"version": {"major": 1, "minor": 0},
 "local": [{"jobs": [{"id": "machine", "slots": @ipcdemo_test_jobs@}]}]}
]] @ONLY)
# Written into the CTestTestfile, where every ctest reads it.
set(CTEST_RESOURCE_SPEC_FILE "${CMAKE_BINARY_DIR}/test_jobs.json")
# For add_test and gtest_discover_tests: PROPERTIES ${ipcdemo_test_slot}.
set(ipcdemo_test_slot RESOURCE_GROUPS jobs:1)
