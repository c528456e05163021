#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when
# every one is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libxcb1-dev x11-utils dbus
  liblcms2-dev liblcms2-utils zlib1g-dev libturbojpeg0-dev libexpat1-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fonts-dejavu
  python3 python3-olefile python3-pil libgsf-bin icc-profiles-free
  libjpeg-turbo-progs zbar-tools qpdf poppler-utils xvfb xauth xdotool
  cups cups-client printer-driver-cups-pdf libcups2-dev
  libwmf-dev libemf2svg-dev fonts-urw-base35 libuemf-dev libwmf-bin emf2svg
  fuse3 libfuse3-dev
  gdb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
