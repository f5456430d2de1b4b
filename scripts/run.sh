#!/usr/bin/env bash
# Installs what is missing, builds Tonelane in build/release and starts it with
# the demo song open. The built-in synthesiser is the default MIDI output, so
# the song sounds without any other set-up.
#   bash scripts/run.sh [SONG.mid]
#   bash scripts/run.sh --list-packages   only print what it would install
# It installs only what building and running need; scripts/test.sh adds the
# test tools.
set -euo pipefail
cd_to_source() { cd "$(dirname "$0")/.."; }
if [ "${1:-}" = "--list-packages" ]; then
  cd_to_source
  exec bash scripts/install-deps.sh --list run
fi
# A song named on the command line is taken relative to where it was typed.
song=""
if [ $# -gt 0 ]; then song=$(realpath -- "$1"); fi
cd_to_source
bash scripts/install-deps.sh run

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTONELANE_BUILD_TESTS=OFF
cmake --build build/release -j"${TONELANE_JOBS:-$(nproc)}" --target tonelane instructions

exec build/release/src/app/tonelane "${song:-examples/first-light.mid}"
