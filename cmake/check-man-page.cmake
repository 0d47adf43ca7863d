# Renders a manual page as man does and fails on any warning of groff.
cmake_minimum_required(VERSION 3.22)
#   cmake -DPAGE=<file> -P check-man-page.cmake
find_program(GROFF groff)
if(NOT GROFF)
    message("SKIPPED: checking the manual page needs groff (groff-base)")
    return()
endif()
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww ${PAGE}
    RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (exit ${result}):\n${warnings}")
endif()
string(LENGTH "${page}" length)
if(length LESS 1000)
    message(FATAL_ERROR "the page rendered nearly empty:\n${page}")
endif()
