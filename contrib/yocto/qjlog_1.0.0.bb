SUMMARY = "Tagged, levelled console logging"
DESCRIPTION = "qjlog writes tagged, levelled lines and hex dumps to standard \
output: coloured by level on a terminal, plain text when redirected, and whole \
across threads. The nlog tool writes the same lines from shell scripts."
HOMEPAGE = "https://qjlog.example.org"
SECTION = "libs"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=4958885b2663ebef631b87e51419962c"

# The release tarball: add SRC_URI[sha256sum] from the published release
# (or point SRC_URI at your own mirror or git tree).
SRC_URI = "https://qjlog.example.org/releases/qjlog-${PV}.tar.gz"

inherit cmake pkgconfig

# Tests need GoogleTest on the build machine, the demo is not installed.
EXTRA_OECMAKE = "-DQJLOG_BUILD_TESTS=OFF -DQJLOG_BUILD_EXAMPLES=OFF"

# The soname is libqjlog.so, with no version suffix: it is what programs
# load, so it belongs in the runtime package, not in ${PN}-dev.
FILES_SOLIBSDEV = ""
FILES:${PN} += "${libdir}/libqjlog.so"
INSANE_SKIP:${PN} += "dev-so"

# libqjlog.a goes to ${PN}-staticdev, the CMake package to ${PN}-dev.
FILES:${PN}-dev += "${libdir}/cmake"

PACKAGES =+ "${PN}-tools"
SUMMARY:${PN}-tools = "nlog: qjlog's lines from shell scripts"
FILES:${PN}-tools = "${bindir}/nlog"
