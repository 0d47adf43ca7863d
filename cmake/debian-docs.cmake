# Makes the Debian package's copyright file from LICENSE and its changelog.gz
# from CHANGELOG.md, so that each text has one source in the repository.
cmake_minimum_required(VERSION 3.22)
#   cmake -DSOURCE_DIR=<repo> -DOUT_DIR=<dir> -DPACKAGE=<name> -DMAINTAINER=<"Name <mail>">
#         -DGZIP=<gzip> -P debian-docs.cmake

# Machine-readable copyright: the licence text indented, blank lines as " .".
file(STRINGS ${SOURCE_DIR}/LICENSE license_lines)
set(copyright_line "")
set(license_text "")
set(in_terms FALSE)
foreach(line IN LISTS license_lines)
    if(line MATCHES "^Copyright (.*)$")
        set(copyright_line "${CMAKE_MATCH_1}")
        continue()
    endif()
    if(line MATCHES "^Permission")
        set(in_terms TRUE)
    endif()
    if(NOT in_terms)
        continue()
    endif()
    if(line STREQUAL "")
        string(APPEND license_text " .\n")
    else()
        string(APPEND license_text " ${line}\n")
    endif()
endforeach()
if(copyright_line STREQUAL "" OR license_text STREQUAL "")
    message(FATAL_ERROR "LICENSE has no Copyright line or no licence terms")
endif()
file(WRITE ${OUT_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: Quillory\n"
    "\n"
    "Files: *\n"
    "Copyright: ${copyright_line}\n"
    "License: Expat\n"
    "${license_text}")

# The day of the week of a date, for the changelog's RFC 5322 time stamp.
function(week_day year month day out)
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR index "${month} - 1")
    list(GET offsets ${index} offset)
    if(month LESS 3)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR number "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
    set(names Sun Mon Tue Wed Thu Fri Sat)
    list(GET names ${number} name)
    set(${out} ${name} PARENT_SCOPE)
endfunction()

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(changelog "")
set(entry_open FALSE)
set(trailer "")
# "## 1.2.3 (YYYY-MM-DD)" opens an entry, "- " a change, an indented line
# continues it; anything else (the title, the preamble) stays out.
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md changelog_lines)
foreach(line IN LISTS changelog_lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
        set(version ${CMAKE_MATCH_1})
        math(EXPR year "${CMAKE_MATCH_2}")
        math(EXPR month "${CMAKE_MATCH_3}")
        math(EXPR day "${CMAKE_MATCH_4}")
        week_day(${year} ${month} ${day} weekday)
        math(EXPR month_index "${month} - 1")
        list(GET month_names ${month_index} month_name)
        string(APPEND changelog "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
        set(trailer "\n -- ${MAINTAINER}  ${weekday}, ${CMAKE_MATCH_4} ${month_name} ${year} 00:00:00 +0000\n\n")
        set(entry_open TRUE)
    elseif(entry_open AND line MATCHES "^- (.*)$")
        string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(entry_open AND line MATCHES "^  +(.*)$")
        string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
if(NOT entry_open)
    message(FATAL_ERROR "CHANGELOG.md has no entry (## <version> (<YYYY-MM-DD>))")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE ${OUT_DIR}/changelog "${changelog}${trailer}")
# -n: no name or time stamp in the archive, so that builds are reproducible.
execute_process(COMMAND ${GZIP} -9nf ${OUT_DIR}/changelog RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${OUT_DIR}/changelog")
endif()
