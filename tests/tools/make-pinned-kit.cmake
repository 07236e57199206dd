# Makes a kit of stand-ins for a Setup built with a kit: the stand-in under each installer's name,
# with a line of its own after its image, which Windows does not load, so that the two files
# differ from each other and from the plain stand-in. Given INSTALL_BYTES, Install.exe is padded
# after that line to so many bytes, as the benchmark's kits are (bench/CMakeLists.txt).
#   cmake -DSTAND_IN=<StandIn.exe> -DKIT_DIR=<folder> [-DINSTALL_BYTES=<n>] -P make-pinned-kit.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/KitPins.cmake)
file(MAKE_DIRECTORY "${KIT_DIR}")
foreach(installer IN LISTS TOLVANEX_KIT_FILES)
    file(COPY_FILE "${STAND_IN}" "${KIT_DIR}/${installer}")
    file(APPEND "${KIT_DIR}/${installer}" "\nthe test kit's ${installer}\n")
endforeach()

if(INSTALL_BYTES)
    set(installer "${KIT_DIR}/Install.exe")
    file(SIZE "${installer}" size)
    math(EXPR missing "${INSTALL_BYTES} - ${size}")
    if(missing LESS 0)
        message(FATAL_ERROR "${installer} is ${size} bytes already, more than the "
                            "${INSTALL_BYTES} asked for")
    endif()
    # Appended a megabyte at a time: the whole padding as one string would be held in memory.
    set(block_bytes 1048576)
    string(REPEAT "padding " 131072 block)
    while(missing GREATER_EQUAL block_bytes)
        file(APPEND "${installer}" "${block}")
        math(EXPR missing "${missing} - ${block_bytes}")
    endwhile()
    string(SUBSTRING "${block}" 0 ${missing} rest)
    file(APPEND "${installer}" "${rest}")
endif()
