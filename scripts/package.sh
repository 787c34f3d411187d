#!/usr/bin/env bash
# Builds the Debian package in build/Package with Debian's hardening flags, checks it with
# lintian (no errors allowed) and prints where it is:
#   scripts/package.sh            then: sudo apt install ./build/Package/kestruneftp_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"  # CMake reads no CPPFLAGS; _FORTIFY_SOURCE is in there
rm -rf build/Package
cmake -S . -B build/Package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
cmake --build build/Package -j"$(nproc)"
(cd build/Package && cpack -G DEB >/dev/null)
deb=$(ls build/Package/kestruneftp_*.deb)
lintian --fail-on error "$deb"
echo "$deb"
