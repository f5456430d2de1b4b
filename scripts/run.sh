#!/usr/bin/env bash
# Installs what is missing, builds Tonelane in build/release and starts it with
# the demo song open. The built-in synthesiser is the default MIDI output, so
# the song sounds without any other set-up.
#   bash scripts/run.sh [SONG.mid]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTONELANE_BUILD_TESTS=OFF
cmake --build build/release -j"${TONELANE_JOBS:-$(nproc)}" --target tonelane instructions

song="${1:-examples/first-light.mid}"
exec build/release/src/app/tonelane "$song"
