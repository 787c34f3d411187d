#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What installing each package brings to a fresh Debian 12: for each .deb given, in order, a copy
# of a debootstrap root installs it (with Recommends, then without) and apt's own count of new
# packages and of disk space is printed. Each .deb is installed together with the ones before it,
# so that kestruneftp finds the kestruneftpd it depends on. Run as root; the base root is kept in
# build/bookworm-root, and the packages apt fetched in build/bookworm-debs, for the next run.
#   scripts/measure-install.sh build/Package/kestruneftpd_*.deb build/Package/kestruneftp_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
base=build/bookworm-root
if [ ! -x "$base/usr/bin/apt-get" ]; then
    rm -rf "$base.new"
    debootstrap bookworm "$base.new" >/dev/null
    chroot "$base.new" apt-get update -qq
    mv "$base.new" "$base"
fi
mkdir -p build/bookworm-debs
scratch=$(mktemp -d)
release() {
    umount "$scratch/root/var/cache/apt/archives" 2>/dev/null || true
    umount "$scratch/root/proc" 2>/dev/null || true
}
trap 'release; rm -rf "$scratch"' EXIT
given=()
for deb in "$@"; do
    given+=("/debs/$(basename "$deb")")
    for recommends in yes no; do
        release
        rm -rf "$scratch/root"
        cp -a "$base" "$scratch/root"
        mkdir -p "$scratch/root/debs" && cp "$@" "$scratch/root/debs/"
        mount -t proc proc "$scratch/root/proc" 2>/dev/null || true
        mount --bind build/bookworm-debs "$scratch/root/var/cache/apt/archives"
        summary=$(chroot "$scratch/root" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
                  -o APT::Install-Recommends="$recommends" "${given[@]}" </dev/null)
        newly=$(grep -oE '[0-9]+ newly installed' <<<"$summary")
        space=$(grep -oE 'After this operation, .* disk space will be used' <<<"$summary" |
                sed 's/After this operation, //; s/ of additional disk space will be used//')
        echo "$(basename "$deb") (Recommends: $recommends): $newly, $space"
    done
done
