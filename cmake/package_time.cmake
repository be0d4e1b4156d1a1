# Read by cpack before it packages. With SOURCE_DATE_EPOCH unset, the
# package takes the time of the last commit, so that building the same
# commit again gives the same bytes; outside a git checkout the package
# keeps the current time.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_ORVDIS_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()

# Each package's licence and changelog lie in a folder of its own name,
# which differs between the Debian packages and the RPMs
# (library-install.cmake installs them there).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(ENV{ORVDIS_DOC_FOLDER_libraries} "${CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME}")
  set(ENV{ORVDIS_DOC_FOLDER_development} "${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}")
  # CPack's Debian generator puts the project's summary in front of every
  # package's description; each package's description starts with its own.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(ENV{ORVDIS_DOC_FOLDER_libraries} "${CPACK_RPM_LIBRARIES_PACKAGE_NAME}")
  set(ENV{ORVDIS_DOC_FOLDER_development} "${CPACK_RPM_DEVELOPMENT_PACKAGE_NAME}")
  # The Python module goes into the site-packages folder of one Python
  # version (python-install.cmake), not Debian's. rpmbuild makes the RPM
  # require that version's interpreter, python(abi) = X.Y, from the folder's
  # name, which must therefore hold it.
  if(NOT CPACK_ORVDIS_PYTHON_RPM_DIR MATCHES "^lib(64)?/python[0-9]+\\.[0-9]+/site-packages$")
    message(FATAL_ERROR "The RPM's Python folder '${CPACK_ORVDIS_PYTHON_RPM_DIR}' is not lib/pythonX.Y/site-packages: "
                        "configure with -DORVDIS_PYTHON_RPM_DIR=lib/python3.X/site-packages")
  endif()
  list(APPEND CPACK_CUSTOM_INSTALL_VARIABLES "ORVDIS_PYTHON_SITE_DIR=${CPACK_ORVDIS_PYTHON_RPM_DIR}")
endif()
