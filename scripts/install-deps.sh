#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, from Debian's packages, whatever the build and the tests need and is missing.
# Extra package groups: pass "fuzz", "bench", "screenshot" or "package" to add theirs.
set -euo pipefail

# TLS: Qt's OpenSSL backend comes with libqt6network6 (a dependency of qt6-base-dev); libssl-dev
# builds the certificate maker; openssl and tcpdump serve the TLS tests. dpkg-dev: the install
# test makes the Debian packages; debootstrap: scripts/package.sh --measure. webalizer reads the
# transfer log as FTP log tools do. libminiupnpc and libnatpmp map ports on a home router;
# miniupnpd, nftables and iproute2 build one in network namespaces for its test.
packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libssl-dev
          curl lftp tnftp inetutils-ftp busybox gftp-text python3-aioftp ncftp wput rclone
          python3 openssl tcpdump xvfb xauth fonts-dejavu-core fonts-liberation2 libqrencode-dev
          zbar-tools desktop-file-utils appstream systemd man-db dpkg-dev file webalizer
          libminiupnpc-dev libnatpmp-dev miniupnpd miniupnpd-nftables nftables iproute2)
for group in "$@"; do
    case "$group" in
        fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
        bench) packages+=(vsftpd python3-pyftpdlib python3-matplotlib eatmydata libsodium23 git) ;;
        screenshot) packages+=(openbox xdotool imagemagick) ;;
        package) packages+=(dpkg-dev file lintian desktop-file-utils appstream debootstrap) ;;
        *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js runs basic-ftp, a client the tests drive; a Node.js from elsewhere brings its own npm.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# basic-ftp comes from npm, the one registry that has it, at a version the tests know.
if [ ! -d "$(npm root -g)/basic-ftp" ]; then
    echo "Installing: basic-ftp (npm)"
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    $SUDO npm install -g --no-fund --no-audit basic-ftp@6.2.3 >/dev/null
fi
