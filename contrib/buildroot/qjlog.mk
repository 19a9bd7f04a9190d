################################################################################
#
# qjlog
#
################################################################################

QJLOG_VERSION = 1.0.0
QJLOG_SITE = https://qjlog.example.org/releases
QJLOG_LICENSE = MIT
QJLOG_LICENSE_FILES = LICENSE
QJLOG_INSTALL_STAGING = YES

# The library in /usr/lib whatever the toolchain's multiarch layout; no
# tests (they need GoogleTest) and no demo. BUILD_SHARED_LIBS comes from
# the cmake-package infrastructure: libqjlog.so with libqjlog.a beside it,
# or libqjlog.a alone for BR2_STATIC_LIBS.
QJLOG_CONF_OPTS = \
	-DCMAKE_INSTALL_LIBDIR=lib \
	-DQJLOG_BUILD_TESTS=OFF \
	-DQJLOG_BUILD_EXAMPLES=OFF

ifeq ($(BR2_PACKAGE_QJLOG_NLOG),y)
QJLOG_CONF_OPTS += -DQJLOG_BUILD_TOOLS=ON
else
QJLOG_CONF_OPTS += -DQJLOG_BUILD_TOOLS=OFF
endif

$(eval $(cmake-package))
