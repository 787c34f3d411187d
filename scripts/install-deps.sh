#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, from Debian's packages, whatever the build and the tests need and is missing.
# Extra package groups: pass "fuzz", "bench", "screenshot", "filezilla" or "package" to add theirs.
set -euo pipefail

# libhttp-parser-dev: the HTTP front end reads requests with it.
# TLS: Qt's OpenSSL backend comes with libqt6network6 (a dependency of qt6-base-dev); libssl-dev
# builds the certificate maker; openssl and tcpdump serve the TLS tests. dpkg-dev: the install
# test makes the Debian packages; debootstrap: scripts/package.sh --measure. webalizer reads the
# transfer log as FTP log tools do. libsodium-dev builds the password hashing (Argon2id); the
# packages then depend on its libsodium23 through dpkg-shlibdeps. libminiupnpc and libnatpmp map
# ports on a home router; miniupnpd, nftables and iproute2 build one in network namespaces for its
# test. haproxy is the load balancer the test of several servers behind one puts in front.
packages=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libssl-dev
          libsodium-dev
          curl lftp tnftp inetutils-ftp busybox gftp-text python3-aioftp ncftp wput rclone
          python3 openssl tcpdump xvfb xauth fonts-dejavu-core fonts-liberation2 libqrencode-dev
          zbar-tools desktop-file-utils appstream systemd man-db dpkg-dev file webalizer chromium
          libhttp-parser-dev libminiupnpc-dev libnatpmp-dev miniupnpd miniupnpd-nftables nftables
          iproute2 haproxy)
for group in "$@"; do
    case "$group" in
        fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
        bench) packages+=(vsftpd python3-pyftpdlib python3-matplotlib eatmydata libsodium23 git
                          nginx-light) ;;
        screenshot) packages+=(openbox xdotool imagemagick) ;;
        # FileZilla, driven under Xvfb by the TLS tests: the one graphical client they try.
        filezilla) packages+=(filezilla xdotool) ;;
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

# basic-ftp (an FTP client), tus-js-client (a resumable-upload client) and puppeteer-core (drives Debian's chromium through the drop page)
# come from npm, the one registry that has them, at versions the tests know; puppeteer-core's 24
# line still runs on Node.js 18, Debian 12's own.
for module in basic-ftp@6.2.3 tus-js-client@4.3.1 puppeteer-core@24.43.1; do
    if [ ! -d "$(npm root -g)/${module%@*}" ]; then
        echo "Installing: $module (npm)"
        if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
        $SUDO npm install -g --no-fund --no-audit "$module" >/dev/null
    fi
done
