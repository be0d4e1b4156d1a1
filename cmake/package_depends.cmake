# Run by cpack on the installed tree before it packages it: the Depends of
# the shared library's Debian package, from the libraries it links, as
# dpkg-shlibdeps gives it. CPack computes it only together with maintainer
# scripts that run ldconfig, which the package's trigger makes needless.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE library LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/libraries/*/liborvdis.so.*.*.*")
list(LENGTH library found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "package_depends.cmake: not one shared library in ${CPACK_TEMPORARY_DIRECTORY}/libraries: ${library}")
endif()
# dpkg-shlibdeps reads the package's name from a control file in debian/.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "Source: orvdis\n\nPackage: liborvdis1\nArchitecture: any\n")
execute_process(COMMAND dpkg-shlibdeps -O "${library}"
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE substitution OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${work}")
if(NOT substitution MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "package_depends.cmake: dpkg-shlibdeps gave: ${substitution}")
endif()
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
