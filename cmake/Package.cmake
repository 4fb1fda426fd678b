# `cmake --build build --target package`: one Debian package of the host and both plug-ins,
# laid out by Install.cmake under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plughost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Parvel developers <parvel-developers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "messenger plug-ins for SMS and sounds, with a host to run them")
set(CPACK_PACKAGE_DESCRIPTION
    "plughost runs the messenger plug-ins parvel and Wrenfall on Linux, in a
desktop window or on a terminal. parvel sends SMS through an operator's web
SMS form in a private Chromium, showing the form's picture code; Wrenfall
plays the messenger's sounds through GStreamer. A demo operator (a local web
SMS form) is included to try it with.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Libraries from what the binaries link; the browser, the decoders and the Qt platform plug-ins
# are started or loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "chromium, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libqt6gui6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav")
# The operator file is the user's: an upgrade keeps their edits.
file(WRITE ${CMAKE_BINARY_DIR}/install/conffiles "/etc/plughost/parvel.ini\n")
# Our own maintainer scripts, so CPack adds no ldconfig for the private libwin32.so.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/conffiles
    ${PROJECT_SOURCE_DIR}/plughost/install/postinst ${PROJECT_SOURCE_DIR}/plughost/install/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
