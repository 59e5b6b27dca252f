# toml++ is used header-only, from Debian's libtomlplusplus-dev. Its folder alone is made reachable through
# a link in the build folder, so that the Windows cross build sees it without the rest of /usr/include.
# Sets KESTRAVON_TOMLPP_DIR, the folder to add to a target's include path.
if(NOT DEFINED KESTRAVON_TOMLPP_DIR)
    find_path(KESTRAVON_TOMLPP_INCLUDE toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(KESTRAVON_TOMLPP_DIR ${PROJECT_BINARY_DIR}/tomlplusplus)
    file(MAKE_DIRECTORY ${KESTRAVON_TOMLPP_DIR})
    file(CREATE_LINK ${KESTRAVON_TOMLPP_INCLUDE}/toml++ ${KESTRAVON_TOMLPP_DIR}/toml++ SYMBOLIC)
endif()
