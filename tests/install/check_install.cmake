# cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
# The install, stripped as the README says, puts exactly the binary (with no debug information
# nor symbol table left), the desktop entry, two icons and the two help pages under the prefix, in
# the freedesktop layout, and the desktop entry validates.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --strip
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected
    bin/pivora
    share/applications/pivora.desktop
    share/doc/pivora/privacy.html
    share/doc/pivora/user-guide.html
    share/icons/hicolor/128x128/apps/pivora.png
    share/icons/hicolor/scalable/apps/pivora.svg)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} --section-headers --wide ${PREFIX}/bin/pivora
    RESULT_VARIABLE status OUTPUT_VARIABLE sections)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed: ${status}")
endif()
foreach(section .debug_info .debug_line .symtab)
    string(FIND "${sections}" " ${section} " at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the installed binary still has ${section}")
    endif()
endforeach()

find_program(VALIDATE desktop-file-validate REQUIRED)
execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/pivora.desktop
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
file(STRINGS ${PREFIX}/share/applications/pivora.desktop exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=pivora")
    message(FATAL_ERROR "unexpected ${exec}")
endif()
message(STATUS "install layout ok")
