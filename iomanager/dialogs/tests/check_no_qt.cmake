# Fails when the dynamic section of LIBRARY names a Qt library.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${LIBRARY}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${LIBRARY} failed")
endif()
if(dynamic MATCHES "libQt")
    message(FATAL_ERROR "${LIBRARY} needs Qt:\n${dynamic}")
endif()
message(STATUS "${LIBRARY} needs no Qt library")
