# Run by cpack on the installed tree before it packages it: every file and
# folder takes the time SOURCE_DATE_EPOCH holds (package_time.cmake sets it
# from the last commit). rpmbuild only brings times after it down to it,
# and a file copied from the source tree keeps the time of its checkout.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
endif()
