# Runs the archive reader fuzzer for a bounded time on a fresh corpus seeded
# with generated files. Called by ctest with FUZZER, SEEDS and WORK set.
if(EXISTS ${FUZZER}.failed)
    file(READ ${FUZZER}.failed log)
    message(FATAL_ERROR "the fuzzer did not build:\n${log}")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(COMMAND ${SEEDS} ${WORK}/corpus RESULT_VARIABLE seeded)
if(NOT seeded EQUAL 0)
    message(FATAL_ERROR "writing the seed corpus failed: ${seeded}")
endif()
if(NOT DEFINED SECONDS)
    set(SECONDS 20)
endif()
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -runs=5000000 -timeout=10 -rss_limit_mb=2048
            -max_len=8192 -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the fuzzer found a fault (exit ${result}); the input is in ${WORK}")
endif()
