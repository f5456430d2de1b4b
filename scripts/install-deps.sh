#!/usr/bin/env bash
# Installs what Tonelane needs from Debian's packages, for one of two purposes:
#   bash scripts/install-deps.sh run     what building and running the game need
#   bash scripts/install-deps.sh test    that, and every tool of the tests,
#                                        benchmarks, fuzzers and package checks
# Does nothing when everything is already there. With --list it only prints the
# packages of the purpose, one a line, and installs nothing:
#   bash scripts/install-deps.sh --list run
# As a user other than root it asks sudo; the non-interactive setting goes
# through sudo as an argument (sudo drops it from the environment), so no
# package's configuration question can stop the install.
set -euo pipefail

# Building the program, its instructions, manual page and icons, and the
# Debian package (dpkg-shlibdeps, from dpkg-dev, declares its libraries).
build_packages=(
  cmake g++ pkg-config make
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  librtmidi-dev libfluidsynth-dev libsdl2-dev libglm-dev libx11-dev
  groff ghostscript librsvg2-bin
  dpkg-dev
)
# Running it: the Qt platform plugins, a General MIDI SoundFont, the play
# window's font and an OpenGL driver.
run_packages=(
  qt6-qpa-plugins timgm6mb-soundfont fonts-liberation2
  libgl1-mesa-dri libegl1
)
# The tests and benchmarks (GoogleTest, Google Benchmark, a JACK server, an X
# server and its tools), the fuzzers and sanitizers (clang), and the package
# checks (lintian, appstreamcli, man). Add test-only tools here.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  jackd2
  xvfb xauth x11-utils openbox libxtst-dev libxdamage-dev libjack-jackd2-dev
  clang libclang-rt-14-dev
  lintian appstream man-db
)

usage() {
  echo "Usage: bash scripts/install-deps.sh [--list] run|test" >&2
  exit 2
}

list_only=0
if [ "${1:-}" = "--list" ]; then list_only=1; shift; fi
[ $# -eq 1 ] || usage
case "$1" in
  run) packages=("${build_packages[@]}" "${run_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}") ;;
  *) usage ;;
esac

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "These packages are missing and sudo is not installed: install them as root:" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
