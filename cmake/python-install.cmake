# The Python package (python/orvdis) for the python3-orvdis packages: CPack
# component "python". It is left out of a plain `cmake --install`, whose
# prefix is rarely on Python's path; `cmake --install BUILD --component
# python` installs it alone.
#
# Pure Python goes where the system's interpreter looks: Debian's
# version-independent /usr/lib/python3/dist-packages, and for an RPM the
# distribution's %{python3_sitelib}, /usr/lib/python3.X/site-packages,
# which names the interpreter's version (the RPM then suits one Python
# minor version, as RPM distributions build their python3-* packages).
# The install script takes ORVDIS_PYTHON_SITE_DIR when CPack passes it
# (CPACK_CUSTOM_INSTALL_VARIABLES, set for the RPM by the per-generator
# CPack script from CPACK_ORVDIS_PYTHON_RPM_DIR), else Debian's directory.
set(ORVDIS_PYTHON_DEB_DIR "lib/python3/dist-packages" CACHE STRING
  "Where the Python package goes under the prefix, in the Debian package and by default")
if(NOT DEFINED CACHE{ORVDIS_PYTHON_RPM_DIR})
  # The system interpreter's version, the one an RPM of this build serves.
  find_program(rpm_site_python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CACHE)
  if(NOT rpm_site_python)
    find_program(rpm_site_python NAMES python3 NO_CACHE)
  endif()
  set(rpm_site_dir "lib/python3/site-packages")
  if(rpm_site_python)
    execute_process(COMMAND "${rpm_site_python}" -c "import sys; print('lib/python%d.%d/site-packages' % sys.version_info[:2])"
      OUTPUT_VARIABLE rpm_site_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(ORVDIS_PYTHON_RPM_DIR "${rpm_site_dir}" CACHE STRING
    "Where the Python package goes under the prefix in the RPM (%{python3_sitelib})")
endif()
set(CPACK_ORVDIS_PYTHON_RPM_DIR "${ORVDIS_PYTHON_RPM_DIR}")
# Its metadata, so that importlib.metadata and pip see it as installed:
# METADATA alone. setuptools' top_level.txt adds nothing for a module named
# as its distribution, and lintian 2.116 takes any *.txt there for
# documentation outside /usr/share/doc.
file(READ "${PROJECT_SOURCE_DIR}/python/pyproject.toml" python_project)
if(NOT python_project MATCHES "\nversion = \"([0-9.]+)\"")
  message(FATAL_ERROR "python/pyproject.toml names no version")
endif()
set(python_version "${CMAKE_MATCH_1}")
# The package's version is the project's, and so is the one its metadata
# and orvdis.__version__ give.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/python/pyproject.toml" "${PROJECT_SOURCE_DIR}/python/orvdis/__init__.py")
file(STRINGS "${PROJECT_SOURCE_DIR}/python/orvdis/__init__.py" module_version REGEX "^__version__ = ")
if(NOT python_version STREQUAL PROJECT_VERSION OR NOT module_version STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/pyproject.toml says version ${python_version}, python/orvdis/__init__.py "
                      "'${module_version}', project() says ${PROJECT_VERSION}: make them agree")
endif()
if(NOT python_project MATCHES "\ndescription = \"([^\"]+)\"")
  message(FATAL_ERROR "python/pyproject.toml has no description")
endif()
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/python/orvdis-${python_version}.dist-info/METADATA"
  CONTENT "Metadata-Version: 2.1\nName: orvdis\nVersion: ${python_version}\nSummary: ${CMAKE_MATCH_1}\nLicense: MIT\n")

# py.typed says that the modules carry their own type hints.
file(GLOB python_modules CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/python/orvdis/*.py")
list(APPEND python_modules "${PROJECT_SOURCE_DIR}/python/orvdis/py.typed")
list(SORT python_modules)
set(python_metadata "${PROJECT_BINARY_DIR}/python/orvdis-${python_version}.dist-info/METADATA")
# Each path quoted on its own in the script below.
set(quoted_modules "")
foreach(file IN LISTS python_modules)
  string(APPEND quoted_modules " \"${file}\"")
endforeach()
set(quoted_metadata "")
foreach(file IN LISTS python_metadata)
  string(APPEND quoted_metadata " \"${file}\"")
endforeach()
install(CODE "
  if(NOT DEFINED ORVDIS_PYTHON_SITE_DIR)
    set(ORVDIS_PYTHON_SITE_DIR \"${ORVDIS_PYTHON_DEB_DIR}\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${ORVDIS_PYTHON_SITE_DIR}/orvdis\" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES${quoted_modules})
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${ORVDIS_PYTHON_SITE_DIR}/orvdis-${python_version}.dist-info\"
    TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES${quoted_metadata})"
  COMPONENT python EXCLUDE_FROM_ALL)

# Each Debian package carries its own copyright file and changelog, in a
# folder of its name; the RPM marks the copyright file as %license.
install(FILES "${PROJECT_BINARY_DIR}/doc/copyright" "${PROJECT_BINARY_DIR}/doc/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/python3-orvdis"
  COMPONENT python EXCLUDE_FROM_ALL)
