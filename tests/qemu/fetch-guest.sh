#!/usr/bin/env bash
# Fetches what the guest system is made of into CACHE_DIR (default
# build-qemu/guest-cache): Debian's current amd64 kernel and busybox-static,
# downloaded as packages with `apt-get download` and unpacked with
# `dpkg-deb -x`. Nothing is installed: installing a kernel would run the
# host's boot hooks, and busybox-static would replace the host's busybox.
#
# Leaves in CACHE_DIR:
#   vmlinux       the uncompressed kernel (booted through PVH)
#   modules/      the USB and FTDI serial modules, decompressed, and
#                 modules/order with their load order
#   busybox       the static busybox
#   kernel-version
# A second run with the same kernel version finds everything there and
# downloads nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${1:-build-qemu/guest-cache}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"

# The kernel package that linux-image-amd64 depends on today.
kernel_pkg="$(apt-cache depends linux-image-amd64 2>/dev/null \
  | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)"
if [ -z "$kernel_pkg" ]; then
  echo "fetch-guest: no kernel package found (run apt-get update first)" >&2
  exit 1
fi
version="${kernel_pkg#linux-image-}"

if [ -f "$cache/ready" ] && [ "$(cat "$cache/ready")" = "$version" ]; then
  echo "fetch-guest: kernel $version cached in $cache"
  exit 0
fi
rm -f "$cache/ready"

debs="$cache/debs"
rm -rf "$debs" "$cache/kernel-root" "$cache/busybox-root" "$cache/modules"
mkdir -p "$debs"
echo "fetch-guest: downloading $kernel_pkg and busybox-static"
# apt-get download writes into the current directory; as root it warns that
# the download runs unsandboxed, which is harmless here.
(cd "$debs" && apt-get download -q "$kernel_pkg" busybox-static 2>&1 | grep -v -i 'unsandboxed' || true)
kernel_deb="$(ls "$debs"/linux-image-*.deb 2>/dev/null | head -n 1)"
busybox_deb="$(ls "$debs"/busybox-static_*.deb 2>/dev/null | head -n 1)"
if [ -z "$kernel_deb" ] || [ -z "$busybox_deb" ]; then
  echo "fetch-guest: download failed" >&2
  exit 1
fi

dpkg-deb -x "$busybox_deb" "$cache/busybox-root"
cp "$cache/busybox-root/bin/busybox" "$cache/busybox"

# Only the kernel image and the few modules the guest loads are kept.
dpkg-deb --fsys-tarfile "$kernel_deb" | tar -x -C "$cache" --wildcards \
  --transform 's,^\./,kernel-root/,' \
  "./boot/vmlinuz-$version" \
  "./lib/modules/$version/kernel/drivers/usb/*"

python3 "$here/guest_image.py" kernel "$cache/kernel-root/boot/vmlinuz-$version" "$cache/vmlinux"
python3 "$here/guest_image.py" modules "$cache/kernel-root/lib/modules/$version" "$cache/modules" \
  usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio

echo "$version" > "$cache/kernel-version"
rm -rf "$debs" "$cache/kernel-root" "$cache/busybox-root"
echo "$version" > "$cache/ready"
echo "fetch-guest: kernel $version ready in $cache"
