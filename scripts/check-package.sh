#!/usr/bin/env bash
# Builds the Debian package the way the README's packaging section does (a
# release build without the tests), checks it with lintian and appstreamcli,
# unpacks it into a scratch root and runs what it installed: the program's
# --version, --help and --self-check, and man on its manual page.
#   bash scripts/check-package.sh [BUILD-FOLDER]     (default build/pkg)
# Fails on any lintian error; lintian's and appstreamcli's output is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m -- "${1:-build/pkg}")
jobs=${TONELANE_JOBS:-$(nproc)}

fail() { echo "check-package: $*" >&2; exit 1; }

echo "== Package build (tests off) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTONELANE_BUILD_TESTS=OFF >/dev/null
# Building the package must not need any test package: nothing of the test
# frameworks may even have been looked for.
if grep -E '^(GTest|GMock|benchmark)_DIR:' "$build/CMakeCache.txt"; then
  fail "the package build looked for a test framework"
fi
cmake --build "$build" -j"$jobs" >/dev/null
rm -f "$build"/tonelane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tonelane_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no package"
deb=${debs[0]}
dpkg-deb --field "$deb"

echo "== lintian $deb"
status=0
findings=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$findings" || true
[ "$status" -eq 0 ] || fail "lintian found errors (status $status)"
if grep -E 'hardening-no-(relro|bindnow|fortify-functions)' <<<"$findings"; then
  fail "the program was built without the hardening flags"
fi
echo "(lintian: no errors)"

scratch="$build/scratch"
root="$scratch/root"
rm -rf "$scratch"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"

echo "== appstreamcli validate --pedantic"
# The homepage and screenshot addresses are ours but not on line from here, so
# the network checks are left out; everything else is checked.
appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/org.tonelane.tonelane.metainfo.xml" ||
  fail "appstreamcli found problems"

program="$root/usr/games/tonelane"
[ -x "$program" ] || fail "no program at /usr/games/tonelane"
# From the scratch folder, which holds no instructions of its own, with Qt kept
# off any display.
run() { (cd "$scratch" && env -u TONELANE_SOUNDFONT QT_QPA_PLATFORM=offscreen "$program" "$@"); }

echo "== tonelane --version"
version=$(run --version) || fail "--version failed"
echo "$version"
[ "$version" = "Tonelane $(sed -n 's/^project(Tonelane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "--version printed the wrong version"

echo "== tonelane --help"
help=$(run --help) || fail "--help failed"
echo "$help"
grep -q '^Usage: tonelane' <<<"$help" || fail "--help printed no usage"

echo "== tonelane --self-check"
check=$(run --self-check) || { echo "$check"; fail "--self-check failed"; }
echo "$check"
grep -qF "  instructions: $(realpath "$root")/usr/share/doc/tonelane/Tonelane Instructions.pdf" <<<"$check" ||
  fail "the installed program did not find its installed instructions"
grep -qF "  demo song:    $(realpath "$root")/usr/share/games/tonelane/first-light.mid" <<<"$check" ||
  fail "the installed program did not find its installed demo song"

echo "== man -l tonelane.6.gz"
page="$root/usr/share/man/man6/tonelane.6.gz"
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$scratch/tonelane.6.txt") || fail "man could not show the page"
[ -z "$warnings" ] || { echo "$warnings"; fail "groff warned about the manual page"; }
cat "$scratch/tonelane.6.txt"
grep -q 'tonelane - rhythm game on MIDI songs' "$scratch/tonelane.6.txt" || fail "the manual page has no NAME line"
# "man tonelane" finds it by name, in section 6, where the package puts it.
found=$(MANPATH="$root/usr/share/man" man -w tonelane) || fail "man tonelane finds no page"
[ "$found" = "$page" ] || [ "$(realpath "$found")" = "$(realpath "$page")" ] || fail "man tonelane finds $found"
echo "Package check passed: $deb"
