# Builds the archive reader fuzzer with clang. A failure does not stop the
# project's build: it is left in <OUTPUT>.failed for the fuzz test to report.
separate_arguments(sources NATIVE_COMMAND "${SOURCES}")
file(REMOVE ${OUTPUT} ${OUTPUT}.failed)
execute_process(
    COMMAND ${CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I${INCLUDE} ${sources} -o ${OUTPUT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE log
    ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    file(WRITE ${OUTPUT}.failed "${log}")
    message(WARNING "The archive reader fuzzer did not build; its test will fail:\n${log}")
endif()
file(TOUCH ${OUTPUT}.stamp)
