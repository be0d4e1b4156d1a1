# The Python binding's tests, included by tests/CMakeLists.txt so that they
# share its fixtures. They load this build's liborvdis through
# ORVDIS_LIBRARY and compare with this build's orvdis and orvdis-diff;
# python.golden reads the golden cases as golden_data writes them out
# (ORVDIS_GOLDEN_DATA).
#
# The interpreter: ORVDIS_PYTHON if given, else the first python3 that can
# import numpy (a python3 found first on PATH, such as pyenv's, may lack
# the distribution's python3-numpy, which /usr/bin/python3 has), else the
# first python3 at all; the numpy and plotting tests skip, saying so,
# where their modules are missing.
set(ORVDIS_PYTHON "" CACHE FILEPATH "The Python 3 interpreter of the binding's tests (default: one that has numpy)")
set(python_candidates "")
if(ORVDIS_PYTHON)
  list(APPEND python_candidates "${ORVDIS_PYTHON}")
else()
  find_program(path_python3 NAMES python3 NO_CACHE)
  find_program(system_python3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CACHE)
  foreach(candidate IN ITEMS "${path_python3}" "${system_python3}")
    if(candidate AND NOT candidate IN_LIST python_candidates)
      list(APPEND python_candidates "${candidate}")
    endif()
  endforeach()
endif()
set(binding_python "")
foreach(candidate IN LISTS python_candidates)
  execute_process(COMMAND "${candidate}" -c "import numpy" RESULT_VARIABLE no_numpy OUTPUT_QUIET ERROR_QUIET)
  if(no_numpy EQUAL 0)
    set(binding_python "${candidate}")
    break()
  endif()
endforeach()
if(NOT binding_python AND python_candidates)
  list(GET python_candidates 0 binding_python)
endif()

# A cross build's library is not the host interpreter's; a sanitized one
# needs its runtime loaded before Python starts.
if(NOT TARGET orvdis_shared)
  message(STATUS "liborvdis is not built here: the Python binding's tests are left out")
elseif(CMAKE_CROSSCOMPILING OR ORVDIS_SANITIZE)
  message(STATUS "Cross or sanitized build: the Python binding's tests are left out")
elseif(NOT binding_python)
  message(STATUS "python3 not found: the Python binding's tests are left out")
else()
  message(STATUS "The Python binding's tests run with ${binding_python}")
  set(binding_dir ${PROJECT_SOURCE_DIR}/python)
  foreach(module IN ITEMS image lifetime threads golden fuzz oom numpy example format diff)
    add_test(NAME python.${module}
      COMMAND ${binding_python} -m unittest -v tests.test_${module}
      WORKING_DIRECTORY ${binding_dir})
    set_tests_properties(python.${module} PROPERTIES
      LABELS python
      TIMEOUT 300
      SKIP_REGULAR_EXPRESSION "is not installed for this interpreter|are not installed for this interpreter"
      ENVIRONMENT "ORVDIS_LIBRARY=$<TARGET_FILE:orvdis_shared>;ORVDIS_HEADER=${PROJECT_SOURCE_DIR}/include/orvdis/orvdis.h;ORVDIS_TOOL=$<TARGET_FILE:orvdis>;ORVDIS_DIFF_TOOL=$<TARGET_FILE:orvdis-diff>;ORVDIS_OVBGEN=$<TARGET_FILE:ovbgen>;ORVDIS_GOLDEN_DATA=${golden_data_dir};PYTHONPATH=${binding_dir};PYTHONDONTWRITEBYTECODE=1")
  endforeach()
  set_tests_properties(python.golden PROPERTIES FIXTURES_REQUIRED golden_data)
endif()
