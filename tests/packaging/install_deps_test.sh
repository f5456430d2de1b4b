#!/usr/bin/env bash
# What the set-up scripts install, and how they ask for it, without installing
# anything: run.sh's install step in its list-only mode must hold no test tool;
# the install itself must reach apt-get with the non-interactive setting both
# through sudo (which clears the environment) and as root. apt-get, sudo,
# dpkg-query and id are stand-ins on PATH that record what they were asked.
#   bash install_deps_test.sh <source folder>
set -u
source_dir="$1"
failures=0
check() { # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# 1. run.sh in list-only mode: what building and running need, no test tool.
run_list=$(bash "$source_dir/scripts/run.sh" --list-packages)
check "run.sh --list-packages succeeds and lists packages" test -n "$run_list"
for needed in cmake g++ qt6-base-dev librtmidi-dev libfluidsynth-dev libsdl2-dev librsvg2-bin \
              timgm6mb-soundfont qt6-qpa-plugins; do
  check "run.sh installs $needed" grep -qx -- "$needed" <<<"$run_list"
done
for tool in clang 'libclang-rt-.*' libgtest-dev libgmock-dev googletest libbenchmark-dev jackd2 xvfb xauth \
            x11-utils lintian appstream man-db libxtst-dev; do
  check "run.sh does not install $tool" bash -c '! grep -qx -- "$1" <<<"$2"' _ "$tool" "$run_list"
done
test_list=$(bash "$source_dir/scripts/install-deps.sh" --list test)
for tool in clang libgtest-dev libbenchmark-dev jackd2 xvfb lintian appstream; do
  check "test.sh installs $tool" grep -qx -- "$tool" <<<"$test_list"
done
missing_from_test=$(comm -23 <(sort -u <<<"$run_list") <(sort -u <<<"$test_list"))
check "test.sh installs everything run.sh does" test -z "$missing_from_test"
check "an unknown purpose is refused" bash -c '! bash "$1/scripts/install-deps.sh" deploy 2>/dev/null' _ "$source_dir"

# 2. The install on a machine where nothing is installed yet.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fake="$scratch/bin"
mkdir -p "$fake"
cat >"$fake/dpkg-query" <<'EOF'
#!/bin/sh
exit 1
EOF
cat >"$fake/id" <<'EOF'
#!/bin/sh
echo "$FAKE_UID"
EOF
# sudo resets the environment to a few safe variables: only what it is given
# as an argument reaches the command.
cat >"$fake/sudo" <<'EOF'
#!/bin/sh
echo "sudo $*" >>"$FAKE_LOG"
exec env -i PATH="$PATH" FAKE_LOG="$FAKE_LOG" "$@"
EOF
cat >"$fake/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-unset} $*" >>"$FAKE_LOG"
EOF
chmod +x "$fake"/*

install_as() { # install_as <uid> <with sudo: 1 or 0>
  local path="$fake:/usr/bin:/bin"
  if [ "$2" = 0 ]; then
    mkdir -p "$scratch/nosudo"
    for f in dpkg-query id apt-get; do ln -sf "$fake/$f" "$scratch/nosudo/$f"; done
    path="$scratch/nosudo:/usr/bin:/bin"
    if [ -x /usr/bin/sudo ] || [ -x /bin/sudo ]; then return 99; fi
  fi
  : >"$scratch/log"
  env -u DEBIAN_FRONTEND PATH="$path" FAKE_UID="$1" FAKE_LOG="$scratch/log" \
    bash "$source_dir/scripts/install-deps.sh" run >"$scratch/out" 2>&1
}
expected_install="install -y -q --no-install-recommends $(tr '\n' ' ' <<<"$run_list" | sed 's/ $//')"

install_as 1000 1
check "as a user with sudo the install succeeds" test $? -eq 0
check "as a user, sudo runs apt-get update with the non-interactive setting" \
  grep -qx "apt-get DEBIAN_FRONTEND=noninteractive update -q" "$scratch/log"
check "as a user, sudo runs apt-get install with the non-interactive setting and the run packages" \
  grep -qxF "apt-get DEBIAN_FRONTEND=noninteractive $expected_install" "$scratch/log"
check "as a user, apt-get is reached only through sudo" \
  test "$(grep -c '^sudo ' "$scratch/log")" -eq "$(grep -c '^apt-get ' "$scratch/log")"

install_as 0 1
check "as root the install succeeds" test $? -eq 0
check "as root, sudo is not used" bash -c '! grep -q "^sudo " "$1"' _ "$scratch/log"
check "as root, apt-get install has the non-interactive setting" \
  grep -qxF "apt-get DEBIAN_FRONTEND=noninteractive $expected_install" "$scratch/log"

install_as 1000 0
status=$?
if [ "$status" -ne 99 ]; then
  check "as a user without sudo the install fails" test "$status" -ne 0
  check "as a user without sudo, the missing packages are named" grep -q "librtmidi-dev" "$scratch/out"
  check "as a user without sudo, apt-get is not run" test ! -s "$scratch/log"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
