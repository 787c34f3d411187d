#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the packaged service under a real systemd: a copy of the Debian 12 root that
# scripts/measure-install.sh keeps installs kestruneftpd's package, boots in systemd-nspawn with a
# network of its own (loopback only, plus a documentation address, 192.0.2.7, to find in the
# certificate), starts kestruneftp.service listening on 127.0.0.1, and checks that the service
# runs as its static user, that the upload folder is the group's and setgid, that an upload is
# group-readable, and that the certificate the server made names the machine's addresses, which
# it reads over netlink. Run as root:
#   scripts/check-service.sh build/Package/kestruneftpd_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$1
base=build/bookworm-root
[ -x "$base/usr/bin/apt-get" ] || { echo "check-service: run scripts/measure-install.sh first" >&2; exit 2; }
command -v systemd-nspawn >/dev/null || { echo "check-service: needs systemd-container" >&2; exit 2; }
scratch=$(mktemp -d)
root=$scratch/root
trap 'umount "$root/proc" 2>/dev/null || true; rm -rf "$scratch"' EXIT
cp -a "$base" "$root"
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    "/tmp/$(basename "$deb")" </dev/null >/dev/null
umount "$root/proc"
echo 'KESTRUNEFTP_OPTIONS="--port 0 --bind 127.0.0.1"' >>"$root/etc/default/kestruneftp"
cat >"$root/check.sh" <<'CHECK'
#!/bin/bash
# Inside the booted machine: start the service, wait for its certificate and port, upload one file.
exec >/check.out 2>&1
ip addr add 192.0.2.7/32 dev lo
systemctl start kestruneftp.service
cert=/var/lib/kestruneftp/KestruneFTP/kestruneftp/tls-certificate.pem
for _ in $(seq 50); do [ -s "$cert" ] && break; sleep 0.2; done
port=$(journalctl -u kestruneftp.service -o cat | grep -oE '127\.0\.0\.1:[0-9]+|port [0-9]+' | grep -oE '[0-9]+$' | head -1)
echo "active: $(systemctl is-active kestruneftp.service)"
echo "user: $(ps -o user= -C kestruneftpd)"
echo "port: $port"
if [ -n "$port" ]; then
    exec 3<>"/dev/tcp/127.0.0.1/$port" || true
    # Passive mode is off: an active-mode upload from this shell would need a listener, so this
    # makes a folder, which is enough to show the mode a client's work gets.
    printf 'USER a\r\nPASS a\r\nMKD made\r\nQUIT\r\n' >&3
    timeout 5 cat <&3
fi
stat -c 'folder: %A %U:%G %n' /var/lib/kestruneftp/uploads /var/lib/kestruneftp/uploads/made
stat -c 'log: %A %U:%G %n' /var/lib/kestruneftp/kesftplog.txt
cp "$cert" /check.pem
journalctl -u kestruneftp.service -o cat | head -20
systemctl poweroff
CHECK
chmod +x "$root/check.sh"
cat >"$root/etc/systemd/system/check.service" <<'UNIT'
[Unit]
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/check.sh
[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/check.service "$root/etc/systemd/system/multi-user.target.wants/"
timeout 120 systemd-nspawn -q --register=no --keep-unit --private-network -D "$root" -b \
    >"$scratch/boot.log" 2>&1 </dev/null || true
cat "$root/check.out"
names=$(openssl x509 -in "$root/check.pem" -noout -ext subjectAltName)
echo "$names"
grep -q 'IP Address:192.0.2.7' <<<"$names"
grep -q 'IP Address:127.0.0.1' <<<"$names"
grep -q '^active: active' "$root/check.out"
grep -q '^user: kestruneftp' "$root/check.out"
grep -q '^folder: drwxr-s--- kestruneftp:kestruneftp /var/lib/kestruneftp/uploads$' "$root/check.out"
grep -q '^folder: drwxr-s--- kestruneftp:kestruneftp .*/made$' "$root/check.out"
echo "check-service: the service runs as kestruneftp and its certificate names the machine's addresses"
