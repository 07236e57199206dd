# Makes a kit of stand-ins for a Setup built with a kit: the stand-in under each installer's name,
# with a line of its own after its image, which Windows does not load, so that the two files
# differ from each other and from the plain stand-in.
#   cmake -DSTAND_IN=<StandIn.exe> -DKIT_DIR=<folder> -P make-pinned-kit.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/KitPins.cmake)
file(MAKE_DIRECTORY "${KIT_DIR}")
foreach(installer IN LISTS TOLVANEX_KIT_FILES)
    file(COPY_FILE "${STAND_IN}" "${KIT_DIR}/${installer}")
    file(APPEND "${KIT_DIR}/${installer}" "\nthe test kit's ${installer}\n")
endforeach()
