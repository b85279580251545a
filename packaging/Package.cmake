# The Debian package: cpack -G DEB turns what `cmake --install` puts under /usr into
# hentraen_<version>_<arch>.deb. scripts/package builds it and checks it with lintian.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hentraen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kveldor)
set(CPACK_PACKAGE_CONTACT "Kveldor <support@kveldor.no>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "program updater of the Kveldor suite")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# One release, no Debian revision: the package is native, its changelog is changelog.gz.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.kveldor.no/)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"hentraEn lists the seventeen programs of the Kveldor suite and shows for each
whether the copy in the working folder is missing, current or older than the
copy on the maker's download server. It downloads a program, or every program
at once, stamps it with the server's time and starts it.

Started with a file name, hentraEn fetches that one file for another program of
the suite and exits with a status that tells whether the download succeeded.
With trusted keys configured, only programs carrying a valid minisign signature
by the maker are installed.")
# The dependencies are what dpkg-shlibdeps finds the binary linked against, and libcurl, which
# the program opens when it first needs the network rather than at start. Not linked but wanted: xdg-open starts the downloaded programs, the window's fonts stand in for Tahoma and
# Segoe UI, and Qt's Wayland plugin runs it on a Wayland desktop without XWayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-liberation2, fonts-open-sans, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
