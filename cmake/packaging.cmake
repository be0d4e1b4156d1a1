# Debian package of what `cmake --install` installs. Built by the "package"
# workflow preset as orvdis_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvdis)
set(CPACK_PACKAGE_VENDOR "the orvdis authors")
set(CPACK_PACKAGE_CONTACT "${ORVDIS_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "orvdis reads an Orvane bytecode image, checks its header and records,
and writes it out as text: by default as a disassembly listing, one line
per instruction with its mnemonic and operands and a label in front of
every jump or call target; with --native as the native record listing,
which holds every field of every record as plain numbers.

Both listings are exact to the byte and do not depend on the locale, so
they suit pipes, diffs and archives. The native listing never depends on
the file name, which makes orvdis a text conversion driver for showing
changed images in git diffs.")

# Stripping also drops .comment, the compilers' version strings.
set(CPACK_STRIP_FILES ON)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orvdis>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends is computed from the libraries the binary links: the C library,
# and the C++ runtime too unless ORVDIS_STATIC_RUNTIME links it in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Modes and owners that do not depend on the packager's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The same sources give the same package: CPack stamps every member with
# SOURCE_DATE_EPOCH, which package_time.cmake takes from the last commit
# when the environment does not set it.
set(CPACK_ORVDIS_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_time.cmake")

include(CPack)
