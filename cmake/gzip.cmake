# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake
# Compresses INPUT to OUTPUT as a Debian package wants it: gzip -9n, so
# that the header holds neither the file's name nor its time and the same
# input always gives the same bytes.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9nc ${INPUT} OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip ${INPUT}: ${status}")
endif()
