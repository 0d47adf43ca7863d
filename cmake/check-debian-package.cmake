# Builds the Debian package of a configured build tree, checks what it holds
# and has lintian check it as Debian would (no error, no warning).
cmake_minimum_required(VERSION 3.22)
#   cmake -DBUILD_DIR=<tree> -DOUT_DIR=<dir> -DVERSION=<version> -P check-debian-package.cmake
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_PROGRAM file)
if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS OR NOT FILE_PROGRAM)
    message("SKIPPED: building a Debian package needs dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file")
    return()
endif()

file(REMOVE_RECURSE ${OUT_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${OUT_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB packages ${OUT_DIR}/quillory_${VERSION}_*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one quillory_${VERSION}_<arch>.deb in ${OUT_DIR}, found: ${packages}")
endif()

execute_process(COMMAND ${DPKG_DEB} --contents ${packages} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --contents failed")
endif()
string(REGEX MATCHALL "\\./[^\n]*" paths "${listing}")
set(files)
foreach(path IN LISTS paths)
    if(NOT path MATCHES "/$")
        list(APPEND files ${path})
    endif()
endforeach()
set(expected
    ./usr/bin/quillory
    ./usr/share/bash-completion/completions/quillory
    ./usr/share/doc/quillory/changelog.gz
    ./usr/share/doc/quillory/copyright
    ./usr/share/fish/vendor_completions.d/quillory.fish
    ./usr/share/man/man1/quillory.1.gz
    ./usr/share/zsh/vendor-completions/_quillory)
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "the package holds\n  ${files}\nexpected exactly\n  ${expected}")
endif()

foreach(field Package Version Depends Recommends Suggests)
    execute_process(COMMAND ${DPKG_DEB} --field ${packages} ${field} OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${field} "${value}")
endforeach()
if(NOT Package STREQUAL "quillory" OR NOT Version STREQUAL "${VERSION}")
    message(FATAL_ERROR "package ${Package} version ${Version}, expected quillory ${VERSION}")
endif()
# The C library comes from shlibdeps (the C++ runtime is linked in),
# libwayland-client, loaded on first use, is named by the build, and no X
# library is needed (the program speaks X11 itself); the
# Wayland clipboard tools and notify-send are only
# suggested, since an X11 desktop or a data-control compositor needs neither.
string(REPLACE ", " ";" suggested "${Suggests}")
if(NOT Depends MATCHES "libc6" OR Depends MATCHES "libxcb"
   OR NOT Depends MATCHES "libwayland-client0" OR NOT Recommends STREQUAL ""
   OR NOT "wl-clipboard" IN_LIST suggested OR NOT "libnotify-bin" IN_LIST suggested)
    message(FATAL_ERROR "Depends: ${Depends}; Recommends: ${Recommends}; Suggests: ${Suggests}")
endif()
message("package ${packages}: ${files}; Depends: ${Depends}; Suggests: ${Suggests}")

find_program(LINTIAN lintian)
if(NOT LINTIAN)
    message("SKIPPED: checking the package as Debian does needs lintian")
    return()
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning ${packages}
    RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian found errors or warnings (exit ${result}):\n${report}")
endif()
message("lintian:\n${report}")
