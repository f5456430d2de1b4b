#!/usr/bin/env bash
# Installs what Tonelane needs to build, run and test, from Debian's packages.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  cmake g++ pkg-config make
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  librtmidi-dev libfluidsynth-dev libsdl2-dev libglm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  timgm6mb-soundfont fonts-liberation2
  xvfb xauth libgl1-mesa-dri libegl1 jackd2 x11-utils
  clang libclang-rt-14-dev
  groff ghostscript
  libx11-dev libxtst-dev libxdamage-dev libjack-jackd2-dev
  dpkg-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
