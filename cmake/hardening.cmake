# SPDX-License-Identifier: Apache-2.0
# Hardening for every build, as Debian builds its packages
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags on Debian 12), plus
# control-flow protection and stack-clash protection: position-independent
# code, a strong stack protector, checked string and memory calls, read-only
# relocations bound at start. Included before any target is made.

# Position-independent code and a position-independent executable.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
  -Wformat -Werror=format-security)
# Checked calls need optimisation, and the sanitizers check the same calls
# better on their own; a compiler that defines the level already is overridden.
if(NOT TESSARET_SANITIZE AND NOT TESSARET_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Builds of one commit in two folders give the same bytes: no folder name in
# the objects.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
