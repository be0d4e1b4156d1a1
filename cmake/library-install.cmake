# Installed parts of liborvdis, in components so that packages can split
# them as distributions split a library:
#   tool         the program, its man page, completion, licence, changelog
#   libraries    the shared library and its soname link, what programs load
#   development  the header, the link to build against, the static library,
#                the pkg-config file and the CMake package
# Every file found through the pkg-config file and the CMake package is
# found relative to where they lie, so an installed tree can be moved to
# any prefix.
include(CMakePackageConfigHelpers)

set(ORVDIS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvdis)
# The exported names: orvdis::orvdis is the shared library, as a
# distribution's build links by default; orvdis::orvdis_static the archive.
set_target_properties(orvdis_shared PROPERTIES EXPORT_NAME orvdis)
set_target_properties(orvdis_static PROPERTIES EXPORT_NAME orvdis_static)

install(TARGETS orvdis_shared EXPORT orvdisTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries NAMELINK_COMPONENT development)
install(TARGETS orvdis_static EXPORT orvdisTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/orvdis/orvdis.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvdis COMPONENT development)

install(EXPORT orvdisTargets NAMESPACE orvdis:: DESTINATION ${ORVDIS_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/orvdisConfig.cmake.in orvdisConfig.cmake
  INSTALL_DESTINATION ${ORVDIS_CMAKE_DIR})
# One major version keeps its ABI and only grows it.
write_basic_package_version_file(orvdisConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvdisConfig.cmake ${PROJECT_BINARY_DIR}/orvdisConfigVersion.cmake
  DESTINATION ${ORVDIS_CMAKE_DIR} COMPONENT development)

# The pkg-config file names its prefix from its own folder, ${pcfiledir};
# a library folder given as an absolute path is kept as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVDIS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ORVDIS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ORVDIS_PC_PREFIX "\${pcfiledir}/${up}")
  set(ORVDIS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVDIS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ORVDIS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/orvdis.pc.in orvdis.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvdis.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The packages' own copies of the licence and changelog: each package
# holds them in a folder named after itself, a name that differs between
# the Debian packages and the RPMs, so the package step names it
# (package_time.cmake) and a plain install leaves them out.
foreach(component IN ITEMS libraries development)
  install(CODE "
    if(DEFINED ENV{ORVDIS_DOC_FOLDER_${component}})
      file(INSTALL \"${PROJECT_BINARY_DIR}/doc/copyright\" \"${PROJECT_BINARY_DIR}/doc/changelog.gz\"
        DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/\$ENV{ORVDIS_DOC_FOLDER_${component}}\")
    endif()" COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
