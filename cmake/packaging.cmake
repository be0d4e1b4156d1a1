# Debian package of what `cmake --install` installs: the tool and its man
# page. Built by the "package" workflow preset as orvdis_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvdis)
set(CPACK_PACKAGE_VENDOR "orvdis maintainers")
set(CPACK_PACKAGE_CONTACT "orvdis maintainers <maintainers@orvdis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "orvdis reads one Orvane bytecode image (a 16-byte header, then fixed
48-byte instruction records), checks it, and writes it as a disassembly
listing with labels, or with --native as numeric records that carry every
field of the image. The native listing suits git's textconv diff driver.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Depends is computed from the libraries the binary links (the C library; the C++ runtime is linked in).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
