#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the two Debian packages in build/Package with Debian's hardening flags, checks them with
# lintian (no errors allowed) and prints where they are:
#   scripts/package.sh            then: sudo apt install ./build/Package/kestruneftp*.deb
# kestruneftpd is the server and its service; kestruneftp adds the window and needs kestruneftpd.
# With --measure, also installs each into a fresh Debian 12 root (debootstrap, as root, from
# Debian's mirrors) and prints what that brings: scripts/measure-install.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
measure=false
[ "${1:-}" = "--measure" ] && measure=true
scripts/install-deps.sh package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"  # CMake reads no CPPFLAGS; _FORTIFY_SOURCE is in there
rm -rf build/Package
cmake -S . -B build/Package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
cmake --build build/Package -j"$(nproc)"
(cd build/Package && cpack -G DEB >/dev/null)
debs=(build/Package/kestruneftpd_*.deb build/Package/kestruneftp_*.deb)
lintian --fail-on error "${debs[@]}"
if $measure; then
    scripts/measure-install.sh "${debs[@]}"
fi
printf '%s\n' "${debs[@]}"
