# cmake -DPROGRAM=<exe> -DOBJDUMP=<objdump> -P check-windows-program.cmake
# The Windows program must start without any DLL of the toolchain beside it
# and without a console window.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
    OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(dlls "")
set(toolchain_dlls "")
foreach(line IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    list(APPEND dlls ${dll})
    string(TOLOWER "${dll}" dll_lower)
    # libstdc++-6, libgcc_s_seh-1, libwinpthread-1 and the like.
    if(dll_lower MATCHES "^lib.*\\.dll$")
        list(APPEND toolchain_dlls ${dll})
    endif()
endforeach()
if(NOT dlls)
    message(FATAL_ERROR "${PROGRAM}: no import table found")
endif()
if(toolchain_dlls)
    message(FATAL_ERROR "${PROGRAM} needs toolchain DLLs: ${toolchain_dlls}")
endif()

if(NOT headers MATCHES "Subsystem[ \t]+0*2[ \t]")
    message(FATAL_ERROR "${PROGRAM} is not a GUI-subsystem program")
endif()
message(STATUS "${PROGRAM}: imports ${dlls}; GUI subsystem")
