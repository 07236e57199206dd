# Setup's kit: the installers a Setup is built to start, pinned by the SHA-256 of each file.
#
# Included by the build, for tolvanex_kit_hashes (the configure-time check of a vendor's kit).
# Run as a script by the build step that pins a Setup's kit:
#
#   cmake -DKIT_DIR=<folder, or empty for none> -DOUT_DIR=<folder> -P KitPins.cmake
#
# which writes OUT_DIR/KitPins.h, defining the Setup's `BuiltKit`, and OUT_DIR/kit.sha256, the
# same hashes as sha256sum writes them (empty for a Setup built without a kit), which the
# release prints and lists in its bill of materials.

set(TOLVANEX_KIT_FILES msttss22L.exe Install.exe)

# Sets OUT to the lines "<sha256>  <file>" of the kit in DIR, in the order of TOLVANEX_KIT_FILES,
# or ERROR to why it cannot be pinned (empty when it can).
function(tolvanex_kit_hashes dir out error)
    set(lines "")
    foreach(file IN LISTS TOLVANEX_KIT_FILES)
        set(path "${dir}/${file}")
        if(NOT EXISTS "${path}")
            set(${error} "${dir} holds no ${file}" PARENT_SCOPE)
            return()
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sha256sum "${path}"
            RESULT_VARIABLE failed OUTPUT_VARIABLE sum ERROR_VARIABLE why)
        if(failed)
            string(STRIP "${why}" why)
            set(${error} "${path} cannot be read: ${why}" PARENT_SCOPE)
            return()
        endif()
        string(REGEX MATCH "^[0-9a-f]+" hash "${sum}")
        list(APPEND lines "${hash}  ${file}")
    endforeach()
    set(${out} "${lines}" PARENT_SCOPE)
    set(${error} "" PARENT_SCOPE)
endfunction()

# Sets OUT as tolvanex_kit_hashes does, or stops, saying WHAT and why.
function(tolvanex_kit_hashes_or_stop dir what out)
    tolvanex_kit_hashes("${dir}" lines error)
    if(error)
        message(FATAL_ERROR "${what}: ${error}")
    endif()
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(pins "")
    set(sums "")
    if(KIT_DIR)
        tolvanex_kit_hashes_or_stop("${KIT_DIR}" "Setup's kit" lines)
        foreach(line IN LISTS lines)
            string(REGEX MATCH "^[0-9a-f]+" hash "${line}")
            string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hash}")
            string(REGEX REPLACE ", $" "" bytes "${bytes}")
            list(APPEND pins "Sha256{${bytes}}")
            string(APPEND sums "${line}\n")
        endforeach()
        list(JOIN pins ",\n                         " pins)
    endif()
    file(WRITE "${OUT_DIR}/KitPins.h"
        "// Written by the build (cmake/KitPins.cmake): the installers this Setup starts, each by\n"
        "// the SHA-256 of its file, or none for a Setup that starts whatever lies beside it.\n"
        "#pragma once\n\n"
        "#include \"Setup.h\"\n\n"
        "namespace tolvanex::setup {\n\n"
        "inline const Kit BuiltKit{${pins}};\n\n"
        "} // namespace tolvanex::setup\n")
    file(WRITE "${OUT_DIR}/kit.sha256" "${sums}")
endif()
