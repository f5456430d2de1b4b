#!/usr/bin/env bash
# Starts the real program as a file manager's "Open with" would, once with a
# song of ours and once with a file that does not exist, and looks at the
# windows it shows: the main dialog "Tonelane", and for the missing file the
# "Error" message box in front of it. Needs an X display (xvfb-run).
set -u
program="$1"
song="$2"
if [ -z "${DISPLAY:-}" ] || ! command -v xwininfo >/dev/null || ! command -v xprop >/dev/null; then
  [ "${TONELANE_REQUIRE_REAL_DEVICES:-0}" = "1" ] && { echo "needs an X display, xwininfo and xprop"; exit 1; }
  echo "skipped: needs an X display, xwininfo and xprop"; exit 77
fi

# The titles of the windows of process $1 (other tests may share the display).
windows() {
  xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "\([^"]*\)".*/\1 \2/p' |
    while read -r id title; do
      xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $1\$" && echo "\"$title\""
    done
}

# Waits up to 10 s for a window of process $1 titled $2; prints the titles seen.
wait_for_window() {
  for _ in $(seq 100); do
    windows "$1" | grep -qx "\"$2\"" && return 0
    sleep 0.1
  done
  echo "no window \"$2\"; windows seen:"; windows "$1" | sort -u
  return 1
}

run_case() {
  local file="$1" expect_error="$2"
  "$program" "$file" >/dev/null 2>&1 &
  local pid=$!
  local ok=0
  wait_for_window "$pid" "Tonelane" || ok=1
  if [ "$expect_error" = 1 ]; then
    wait_for_window "$pid" "Error" || ok=1
  else
    sleep 1
    if windows "$pid" | grep -qx '"Error"'; then echo "unexpected Error box for $file"; ok=1; fi
  fi
  kill -0 "$pid" 2>/dev/null || { echo "the program ended by itself"; ok=1; }
  # SIGTERM (a session ending) must end it through its close sequence.
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not end on SIGTERM"; kill -9 "$pid"; ok=1
  fi
  wait "$pid" 2>/dev/null
  return $ok
}

status=0
run_case "$song" 0 || status=1
run_case "$(dirname "$song")/no such song.mid" 1 || status=1
exit $status
