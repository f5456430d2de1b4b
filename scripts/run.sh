#!/usr/bin/env bash
# Installs what is missing, builds Tonelane in build/release and starts it with
# the demo song open. The built-in synthesiser is the default MIDI output, so
# the song sounds without any other set-up.
#   bash scripts/run.sh [SONG.mid]
set -euo pipefail
# A song named on the command line is taken relative to where it was typed.
song=""
if [ $# -gt 0 ]; then song=$(realpath -- "$1"); fi
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTONELANE_BUILD_TESTS=OFF
cmake --build build/release -j"${TONELANE_JOBS:-$(nproc)}" --target tonelane instructions

exec build/release/src/app/tonelane "${song:-examples/first-light.mid}"
