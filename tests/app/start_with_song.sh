#!/usr/bin/env bash
# Starts the real program as a file manager's "Open with" would, once with a
# song of ours and once with a file that does not exist, and looks at the
# windows it shows: the main dialog "Tonelane", and for the missing file the
# "Error" message box in front of it. Runs on a desktop of its own: Xvfb with
# a window manager (openbox), as on every desktop.
set -u
program="$1"
song="$2"
for tool in Xvfb openbox xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    [ "${TONELANE_REQUIRE_REAL_DEVICES:-0}" = "1" ] && { echo "needs Xvfb, openbox, xwininfo and xprop"; exit 1; }
    echo "skipped: needs Xvfb, openbox, xwininfo and xprop"; exit 77
  fi
done

scratch=$(mktemp -d)
xvfb="" wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
# Xvfb writes its display number once it takes connections.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do grep -q . "$scratch/display" 2>/dev/null && break; sleep 0.1; done
grep -q . "$scratch/display" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# A managing window manager names its check window on the root.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "openbox did not start"; exit 1; }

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
