#!/usr/bin/env bash
# Runs every libFuzzer target found in a fuzz build for the given number of seconds.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
found=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "== $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "${args[@]}"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
