# Writes the Python facts for the defaults and compares them with the checked-in module.
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${OUTPUT} -P ${SOURCE}/cmake/Facts.cmake
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/Facts.cmake failed")
endif()
file(READ ${OUTPUT} generated)
file(READ ${SOURCE}/python/kinovex/_facts.py checked_in)
if(NOT generated STREQUAL checked_in)
    message(FATAL_ERROR "python/kinovex/_facts.py is not what cmake/Facts.cmake writes: run\n"
        "  cmake -DOUTPUT=python/kinovex/_facts.py -P cmake/Facts.cmake")
endif()
