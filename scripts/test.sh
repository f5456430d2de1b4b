#!/usr/bin/env bash
# Builds Tonelane with warnings as errors and runs every test against real
# components: a JACK server with the dummy driver for MIDI, Xvfb with Mesa for
# OpenGL, Qt's offscreen platform for the dialogs. Then the sanitizer build of the
# suite and the fuzzers (set TONELANE_QUICK=1 to skip those two). Last, the
# Debian package built the way the README says, checked by lintian and
# appstreamcli and run from a scratch root. TONELANE_JOBS sets the parallel
# jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

jobs=${TONELANE_JOBS:-$(nproc)}
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/tonelane-xdg-$(id -u)}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export JACK_NO_START_SERVER=1
# Tests that need JACK, a GL context or the synth skip without them when run by
# hand; here they must run, so a missing component fails instead.
export TONELANE_REQUIRE_REAL_DEVICES=1

cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONELANE_WERROR=ON -DTONELANE_BUILD_BENCH=ON
cmake --build build/ci -j"$jobs"

# A real JACK server (dummy driver) gives the MIDI tests a real loopback.
jackd -d dummy -r 48000 -p 64 >build/ci/jackd.log 2>&1 &
jackpid=$!
trap 'kill $jackpid 2>/dev/null; wait $jackpid 2>/dev/null || true' EXIT
jack_wait -w -t 10 >/dev/null

# No test needs more than a minute, even on two busy cores; one that hangs fails
# after the limit instead of holding up the whole run.
limit=600
rm -f build/ci/ctest*.log
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build/ci --output-on-failure -j"$jobs" --timeout $limit |
  tee build/ci/ctest.log

if [ "${TONELANE_QUICK:-0}" != "1" ]; then
  # The logic libraries and their tests again under AddressSanitizer and
  # UndefinedBehaviorSanitizer (the Qt and GL adapters are left out).
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTONELANE_SANITIZE=ON -DTONELANE_BUILD_APP=OFF -DTONELANE_FUZZ=ON
  cmake --build build/asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout $limit -LE needs-app | tee build/ci/ctest-asan.log
  if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh build/asan "${TONELANE_FUZZ_SECONDS:-60}"
  fi

  # The MIDI input ring under ThreadSanitizer: its stress test (a producer thread
  # against the consumer, a few seconds), and the scheduled sender's tests.
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DTONELANE_BUILD_APP=OFF
  cmake --build build/tsan -j"$jobs" --target tonelane_devices_ring_stress tonelane_devices_tests \
    tonelane_devices_input_thread_tests play_frame_exchange_stress tonelane_devices_sender_stress
  TSAN_OPTIONS=halt_on_error=1 TONELANE_RING_STRESS_ENTRIES=2000000 build/tsan/tests/devices/tonelane_devices_ring_stress
  # The input's wake-up thread against the driver's thread and the consumer.
  TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/devices/tonelane_devices_input_thread_tests
  TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/devices/tonelane_devices_tests --gtest_filter='MIDIInput.*'
  # The scheduled sender: its thread and the callers' threads share one port.
  TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/devices/tonelane_devices_tests --gtest_filter='TimedSender.*'
  # Its ring for at once: two threads sending at once beside one that schedules and cancels.
  TSAN_OPTIONS=halt_on_error=1 TONELANE_SENDER_STRESS_MESSAGES=100000 \
    build/tsan/tests/devices/tonelane_devices_sender_stress
  # The frames the play records against the render thread that takes them.
  TSAN_OPTIONS=halt_on_error=1 TONELANE_FRAME_STRESS_FRAMES=100000 build/tsan/tests/play_gl/play_frame_exchange_stress
fi

TONELANE_JOBS=$jobs bash scripts/check-package.sh build/pkg

# One closing line over every ctest run above (a failure has already stopped the script).
awk '/tests passed, [0-9]+ tests failed out of/ { passed += $(NF) - $4; failed += $4 }
     END { printf "Tests: %d passed, %d failed\n", passed, failed }' build/ci/ctest*.log
