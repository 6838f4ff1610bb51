# Builds the archive reader fuzzer with clang in its own build folder. A
# failure does not stop the project's build: it is left in <OUTPUT>.failed for
# the fuzz test to report.
file(REMOVE ${OUTPUT}.failed)
set(log "")
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${FUZZ_SOURCE} -B ${BUILD} -G Ninja -Wno-dev
                -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}
                -DKR_SOURCE_DIR=${SOURCE}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE log
        ERROR_VARIABLE log)
endif()
if(NOT result OR result EQUAL 0)
    # Two jobs: the fuzz build runs inside the project's own parallel build.
    execute_process(
        COMMAND ${CMAKE_COMMAND} --build ${BUILD} --parallel 2
        RESULT_VARIABLE result
        OUTPUT_VARIABLE log
        ERROR_VARIABLE log)
endif()
if(NOT result EQUAL 0)
    file(WRITE ${OUTPUT}.failed "${log}")
    message(WARNING "The archive reader fuzzer did not build; its test will fail:\n${log}")
endif()
