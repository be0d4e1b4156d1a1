# Debian packages and RPMs of what `cmake --install` installs, from one
# configuration, split by component as distributions split a library: the
# program; the shared library alone, which programs linked with it load;
# what building against the library needs; and the Python binding. The
# "package" workflow preset builds orvdis_, liborvdis1_ and
# liborvdis-dev_<version>_<arch>.deb and python3-orvdis_<version>_all.deb,
# the "rpm" one orvdis-, orvdis-libs- and orvdis-devel-<version>-1.<arch>.rpm
# and python3-orvdis-<version>-1.noarch.rpm.
# Plain cpack builds the Debian packages.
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
changed images in git diffs.

orvdis-diff shows what changed between two images in diff -u's form,
instruction by instruction, matching instructions by what they are, so
that inserted or deleted ones show alone and the jumps and calls they
renumber do not. It is also a diff driver for git.")

# Stripping also drops .comment, the compilers' version strings, from the
# program and the shared library. The static library keeps its symbols,
# which linking needs, and loses its debugging sections, .comment and
# .note, as Debian's dh_strip leaves an archive; its members keep no time
# or owner (deterministic mode).
set(CPACK_STRIP_FILES ON)
foreach(tool orvdis orvdis-diff)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${tool}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT tool)
endforeach()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orvdis_shared>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT libraries)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orvdis_static>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)

# One package per component, the program's under the project's name.
set(CPACK_COMPONENTS_ALL tool libraries development python)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(library_description
    "liborvdis loads an Orvane bytecode image, checks its header and records,
and gives its instructions' fields, or writes it out as the orvdis program
does: as a disassembly listing with labels, or as the native record
listing, exact to the byte, to a stream or in blocks to a function of the
caller's. It has a C interface, keeps no global state and never aborts or
writes to standard error.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME orvdis)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME liborvdis1)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborvdis-dev)
set(CPACK_RPM_TOOL_PACKAGE_NAME orvdis)
set(CPACK_RPM_LIBRARIES_PACKAGE_NAME orvdis-libs)
set(CPACK_RPM_DEVELOPMENT_PACKAGE_NAME orvdis-devel)
# The Python binding takes both distributions' name for a Python 3 module's
# package (python-install.cmake installs its files).
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orvdis)
set(CPACK_RPM_PYTHON_PACKAGE_NAME python3-orvdis)
# Descriptions: the first line is the synopsis (see package_time.cmake).
set(CPACK_DEBIAN_TOOL_DESCRIPTION "${PROJECT_DESCRIPTION}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIBRARIES_DESCRIPTION "Library that loads and lists Orvane bytecode images\n${library_description}
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Development files of liborvdis, the Orvane image library\n${library_description}
.
This package holds the header, the static library, and the pkg-config
and CMake files to build against the library.")
set(python_description
    "The orvdis module reads Orvane bytecode images through liborvdis with
ctypes: each instruction's fields, both listings exactly as the orvdis
program writes them, and the image's arrays as memoryviews without a
copy, which numpy reads in place. Faults raise Python's own exceptions
with the program's messages.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 binding of liborvdis, the Orvane image library\n${python_description}
.
This package holds the module for Python 3.")
set(CPACK_RPM_TOOL_PACKAGE_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RPM_LIBRARIES_PACKAGE_SUMMARY "Library that loads and lists Orvane bytecode images")
set(CPACK_RPM_DEVELOPMENT_PACKAGE_SUMMARY "Development files of liborvdis, the Orvane image library")
set(CPACK_RPM_TOOL_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_LIBRARIES_PACKAGE_DESCRIPTION "${library_description}

This package holds the shared library.")
set(CPACK_RPM_DEVELOPMENT_PACKAGE_DESCRIPTION "${library_description}

This package holds the header, the static library, and the pkg-config
and CMake files to build against the library.")
set(CPACK_RPM_PYTHON_PACKAGE_SUMMARY "Python 3 binding of liborvdis, the Orvane image library")
set(CPACK_RPM_PYTHON_PACKAGE_DESCRIPTION "${python_description}

This package holds the module for Python 3.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The program's Depends is computed from the libraries its binary links:
# the C library, and the C++ runtime too unless ORVDIS_STATIC_RUNTIME links
# it in. It links the library's code in, not liborvdis.so.1, so it does
# not depend on liborvdis1: the program is one file that runs alone, as
# before the library existed, and the two can be updated apart.
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
# The shared library's package: its Depends is computed by
# package_depends.cmake, not by CPack, whose own computation would also
# add maintainer scripts that run ldconfig; a dpkg trigger does that now,
# and lintian asks for the trigger alone. The control files: shlibs, for
# the packages of programs built against the library; symbols, each
# exported function, in the version node ORVDIS_1, with the version that
# brought it; the trigger.
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/deb/shlibs ${CMAKE_CURRENT_LIST_DIR}/deb/symbols ${CMAKE_CURRENT_LIST_DIR}/deb/triggers)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The development files go with the shared library of the same version,
# whose ABI the header describes.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "liborvdis1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Python binding is pure Python for any architecture, in the one
# folder every Python 3 version reads. It loads liborvdis.so.1 with ctypes,
# which no dependency computation sees, so it names the library's package
# itself: any 1.x from this one on, as the shlibs file asks of programs.
# Any python3 runs it (the ":any" of a foreign architecture too). Like
# dh_python3's, its maintainer scripts byte-compile the module for the
# installed interpreters and remove what they wrote.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "liborvdis1 (>= ${PROJECT_VERSION}), python3:any")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/deb/python/postinst ${CMAKE_CURRENT_LIST_DIR}/deb/python/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Modes and owners that do not depend on the packager's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The same sources give the same package: CPack stamps every member with
# SOURCE_DATE_EPOCH, which package_time.cmake takes from the last commit
# when the environment does not set it (rpmbuild reads it too, see below).
set(CPACK_ORVDIS_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package_time.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package_stamp.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake")

# The RPM. Its licence is the name LICENSE opens with ("MIT License"),
# which is also its SPDX identifier.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" licence_title LIMIT_COUNT 1)
if(NOT licence_title MATCHES "^([A-Za-z0-9.-]+) License$")
  message(FATAL_ERROR "LICENSE does not open with the licence's name: ${licence_title}")
endif()
set(CPACK_RPM_PACKAGE_LICENSE "${CMAKE_MATCH_1}")
set(CPACK_RPM_TOOL_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_LIBRARIES_PACKAGE_GROUP "System Environment/Libraries")
set(CPACK_RPM_DEVELOPMENT_PACKAGE_GROUP "Development/Libraries")
# The development files need the shared library of the same build.
set(CPACK_RPM_DEVELOPMENT_PACKAGE_REQUIRES "orvdis-libs%{?_isa} = ${PROJECT_VERSION}")
# The Python binding: pure Python, in the site-packages folder of one
# Python minor version X.Y (python-install.cmake finds it). rpmbuild's own
# dependency generator (python.attr) makes any file under
# /usr/lib/pythonX.Y/ require python(abi) = X.Y, which that version's
# interpreter provides; naming it here too would list it twice. The shared
# library is loaded with ctypes, which no generator sees: it is required
# here, at this version or a later one, and without
# %{?_isa}, as a noarch package serves whichever architecture's library.
set(CPACK_RPM_PYTHON_PACKAGE_ARCHITECTURE noarch)
set(CPACK_RPM_PYTHON_PACKAGE_GROUP "Development/Languages")
set(CPACK_RPM_PYTHON_PACKAGE_REQUIRES "orvdis-libs >= ${PROJECT_VERSION}")
# The loader's cache learns of the library when it comes and goes.
set(CPACK_RPM_LIBRARIES_POST_INSTALL_SCRIPT_FILE ${CMAKE_CURRENT_LIST_DIR}/rpm/ldconfig)
set(CPACK_RPM_LIBRARIES_POST_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_LIST_DIR}/rpm/ldconfig)
set(CPACK_RPM_PACKAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Installed under /usr alone (CPackRPM offers a relocatable package unless both are off).
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# Directories of the file system, of bash-completion or of the Python
# interpreter, owned by the packages that make them.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(packaged "${CPACK_PACKAGING_INSTALL_PREFIX}")
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  "${packaged}/${CMAKE_INSTALL_MANDIR}" "${packaged}/${CMAKE_INSTALL_MANDIR}/man1"
  "${packaged}/${CMAKE_INSTALL_DATADIR}/bash-completion"
  "${packaged}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  "${packaged}/${CMAKE_INSTALL_LIBDIR}" "${packaged}/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  "${packaged}/${CMAKE_INSTALL_LIBDIR}/cmake"
  "${packaged}/${ORVDIS_PYTHON_RPM_DIR}")
get_filename_component(python_rpm_parent "${packaged}/${ORVDIS_PYTHON_RPM_DIR}" DIRECTORY)
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION "${python_rpm_parent}")
# The copyright file holds the licence's terms; each package has its own.
set(CPACK_RPM_TOOL_USER_FILELIST "%license ${packaged}/${CMAKE_INSTALL_DOCDIR}/copyright")
set(CPACK_RPM_LIBRARIES_USER_FILELIST "%license ${packaged}/${CMAKE_INSTALL_DATAROOTDIR}/doc/orvdis-libs/copyright")
set(CPACK_RPM_DEVELOPMENT_USER_FILELIST "%license ${packaged}/${CMAKE_INSTALL_DATAROOTDIR}/doc/orvdis-devel/copyright")
set(CPACK_RPM_PYTHON_USER_FILELIST "%license ${packaged}/${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-orvdis/copyright")
# Reproducible: the build time and every file's time are SOURCE_DATE_EPOCH,
# and the build host a fixed name.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${ORVDIS_CONTACT}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")

# CHANGELOG in RPM's form, newest entry first as there: a heading of date,
# maintainer and version-release, then each "* " item as "- ". Semicolons
# and brackets are held aside while the text is a CMake list, which they
# would split or join; a per cent sign is doubled, as rpmbuild expands
# macros in the changelog.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG")
file(READ "${PROJECT_SOURCE_DIR}/CHANGELOG" debian_changelog)
string(REPLACE ";" "<semicolon>" debian_changelog "${debian_changelog}")
string(REPLACE "[" "<open>" debian_changelog "${debian_changelog}")
string(REPLACE "]" "<close>" debian_changelog "${debian_changelog}")
string(REPLACE "%" "%%" debian_changelog "${debian_changelog}")
string(REPLACE "\n" ";" debian_changelog "${debian_changelog}")
set(rpm_changelog "")
set(entry_version "")
foreach(line IN LISTS debian_changelog)
  if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\) ")
    set(entry_version "${CMAKE_MATCH_1}")
    set(entry_items "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND entry_items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +([^ ].*)$")
    string(APPEND entry_items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    if(entry_version STREQUAL "")
      message(FATAL_ERROR "CHANGELOG: a sign-off line with no entry above it: ${line}")
    endif()
    string(LENGTH "${CMAKE_MATCH_3}" day_length)
    if(day_length EQUAL 1)
      set(day "0${CMAKE_MATCH_3}")
    else()
      set(day "${CMAKE_MATCH_3}")
    endif()
    string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${day} ${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - "
      "${entry_version}-${CPACK_RPM_PACKAGE_RELEASE}\n${entry_items}\n")
    set(entry_version "")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "CHANGELOG: a line not in Debian's changelog form: ${line}")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" rpm_changelog "${rpm_changelog}")
string(REPLACE "<open>" "[" rpm_changelog "${rpm_changelog}")
string(REPLACE "<close>" "]" rpm_changelog "${rpm_changelog}")
string(STRIP "${rpm_changelog}" rpm_changelog)
file(WRITE "${PROJECT_BINARY_DIR}/rpm-changelog.new" "${rpm_changelog}\n")
file(COPY_FILE "${PROJECT_BINARY_DIR}/rpm-changelog.new" "${PROJECT_BINARY_DIR}/rpm-changelog" ONLY_IF_DIFFERENT)
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/rpm-changelog")

include(CPack)
