# The shipped programs, read from resources/programs.json, the one list of them, which the scripts
# and the package checks read too (scripts/programs.py). For each program it writes its resource
# script and manifest into generated/, from resources/Program.rc.in and Program.manifest.in, and
# sets:
#   TOLVANEX_PROGRAMS                  the programs' names, in the file's order
#   TOLVANEX_PROGRAM_<NAME>_SOURCES    the folder of its WinMain.cpp
#   TOLVANEX_KIT_PROGRAM               the program built with the kit's pins (Setup), if any
# Needs TOLVANEX_VERSION and TOLVANEX_MANIFEST_ARCH, which the manifests carry.

set(programs_file ${PROJECT_SOURCE_DIR}/resources/programs.json)
# An edited list configures the build again, as an edited CMakeLists.txt does.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${programs_file})
file(READ ${programs_file} programs_json)

# The text of `key` (a path of members) in `json`. The resource script and the manifest take it
# as it is, inside double quotes and XML: a character either would read otherwise, a tab or a
# line break stops the configuration, naming the program and the key.
function(tolvanex_program_text out json program)
    string(JSON text GET "${json}" ${ARGN})
    if(text MATCHES "[\"\\\\<>&\t\r\n]")
        string(JOIN "." key ${ARGN})
        message(FATAL_ERROR "resources/programs.json: ${program}'s ${key} \"${text}\" holds a "
            "character the resource script or the manifest cannot carry as it is (\" \\ < > &, a "
            "tab or a line break)")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(TOLVANEX_PROGRAMS "")
set(TOLVANEX_KIT_PROGRAM "")
string(JSON last_program LENGTH "${programs_json}" programs)
math(EXPR last_program "${last_program} - 1")
foreach(index RANGE ${last_program})
    string(JSON entry GET "${programs_json}" programs ${index})
    string(JSON name GET "${entry}" name)
    # A name becomes a target, a file name and a C++ string: letters, digits, - and _ only.
    if(NOT name MATCHES "^[A-Za-z][A-Za-z0-9_-]*$")
        message(FATAL_ERROR "resources/programs.json: \"${name}\" is no program name (a letter, "
            "then letters, digits, - or _)")
    endif()
    list(APPEND TOLVANEX_PROGRAMS ${name})
    string(JSON TOLVANEX_PROGRAM_${name}_SOURCES GET "${entry}" sources)
    string(JSON kit GET "${entry}" kit)
    if(kit)
        # One program starts the kit's installers (cmake/KitPins.cmake), as scripts/bom lists them.
        if(TOLVANEX_KIT_PROGRAM)
            message(FATAL_ERROR "resources/programs.json: ${TOLVANEX_KIT_PROGRAM} and ${name} are "
                "both built with the kit's pins; one program starts the kit's installers")
        endif()
        set(TOLVANEX_KIT_PROGRAM ${name})
    endif()

    # What the two templates take, by the names they use.
    tolvanex_program_text(description "${entry}" ${name} description)
    tolvanex_program_text(level "${entry}" ${name} executionLevel level)
    tolvanex_program_text(level_why "${entry}" ${name} executionLevel why)
    foreach(key InternalName OriginalFilename)
        tolvanex_program_text(${key} "${entry}" ${name} versionStrings ${key})
    endforeach()
    set(icon ${PROJECT_SOURCE_DIR}/resources/icons/${name}.ico)
    set(manifest ${PROJECT_BINARY_DIR}/generated/${name}.manifest)
    # The DLLs pinned to System32, after the comment that says why; nothing for a program that
    # pins none.
    set(system_dlls "")
    string(JSON pins ERROR_VARIABLE no_pins GET "${entry}" dllsFromSystem32)
    if(NOT no_pins)
        string(APPEND system_dlls "\n  <!--\n")
        string(JSON last LENGTH "${pins}" why)
        math(EXPR last "${last} - 1")
        foreach(line RANGE ${last})
            tolvanex_program_text(why "${entry}" ${name} dllsFromSystem32 why ${line})
            string(APPEND system_dlls "    ${why}\n")
        endforeach()
        string(APPEND system_dlls "  -->\n")
        string(JSON last LENGTH "${pins}" dlls)
        math(EXPR last "${last} - 1")
        foreach(dll RANGE ${last})
            tolvanex_program_text(dll "${entry}" ${name} dllsFromSystem32 dlls ${dll})
            string(APPEND system_dlls
                "  <file name=\"${dll}\" loadFrom=\"%SystemRoot%\\system32\\\"/>\n")
        endforeach()
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/resources/Program.manifest.in ${manifest} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/resources/Program.rc.in
        ${PROJECT_BINARY_DIR}/generated/${name}.rc @ONLY)
endforeach()
