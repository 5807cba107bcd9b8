#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from a configured build directory, installs it,
# checks that the program runs, that the cron job is beside it and that their
# manual pages and the completion are found,
# and removes the package again, also when a check fails.
#
# usage: scripts/check-package.sh [BUILD_DIR]
# Without BUILD_DIR it configures build/ with the `release` preset, as
# scripts/run.sh and scripts/test.sh do, and packages that. Needs root, or
# sudo for dpkg. Leaves no ferolan package installed, and nothing else behind.
set -euo pipefail

if [ $# -eq 0 ]; then
    cd "$(dirname "$0")/.."
    cmake --preset release >/dev/null
    set -- build
fi
if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
    echo "usage: $0 [BUILD_DIR]   (a configured build directory with CPackConfig.cmake)" >&2
    exit 2
fi
build=$(realpath "$1")

SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)

out=$(mktemp -d)
installed=no
cleanup() {
    local rc=$?
    if [ "$installed" = yes ]; then
        echo "check-package: removing ferolan"
        "${SUDO[@]}" dpkg -r ferolan >/dev/null || rc=1
    fi
    rm -rf "$out"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

step() { printf 'check-package: %s\n' "$*"; }
fail() {
    printf 'check-package: FAIL: %s\n' "$*" >&2
    exit 1
}

# A ferolan package that is there already (say, left by a run that was
# killed) is replaced by this build's and removed with it at the end.
if dpkg-query -W -f='${Status}' ferolan 2>/dev/null | grep -q 'ok installed'; then
    echo "check-package: warning: replacing the installed ferolan $(dpkg-query -W -f='${Version}' ferolan); it is removed at the end" >&2
fi

step "building"
cmake --build "$build" --target ferolan >/dev/null

step "packaging"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    fail "cpack failed"
}
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $out, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package has no Depends (dpkg-shlibdeps did not run?)"

step "installing"
installed=yes
"${SUDO[@]}" dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"

step "checking"
/usr/bin/ferolan -h >/dev/null || fail "/usr/bin/ferolan -h exits with $?"
[ -x /usr/bin/ferolan-nightly ] || fail "no /usr/bin/ferolan-nightly installed"
for name in ferolan ferolan-nightly; do
    page=$(man -w "$name") || fail "man -w $name finds no page"
    case $page in
        "/usr/share/man/man1/$name.1"*) echo "man page: $page" ;;
        *) fail "man -w $name finds $page, not the packaged page" ;;
    esac
    man -l "$page" 2>&1 >/dev/null | grep . && fail "man warns about the packaged page of $name"
done
[ -f /usr/share/bash-completion/completions/ferolan ] || fail "no bash completion installed"
bash --norc --noprofile -c '. /usr/share/bash-completion/completions/ferolan && complete -p ferolan' >/dev/null ||
    fail "the installed completion does not register for ferolan"
echo "files:"
dpkg -L ferolan | while read -r f; do [ -d "$f" ] || echo "  $f"; done

step "OK"
