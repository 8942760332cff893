# libfprint's image matching as the matcher's peer (bench/matcher-peer.sh installs libfprint
# and runs it); nothing else in the kit needs libfprint.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBFPRINT IMPORTED_TARGET libfprint-2)
endif()
if(LIBFPRINT_FOUND)
  add_executable(libfprint_peer libfprint_peer.cpp)
  target_link_libraries(libfprint_peer PRIVATE PkgConfig::LIBFPRINT)
else()
  message(STATUS "libfprint-2 not found: no libfprint_peer (bench/matcher-peer.sh installs it)")
endif()
