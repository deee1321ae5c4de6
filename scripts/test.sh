#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors (build-ci/) and runs every
# test; then builds everything again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and
# runs every test there too.
#
# The web engine's tests run there with two of AddressSanitizer's checks off for the engine's own
# faults (tests/CMakeLists.txt says which and why).
# Leaks of third-party libraries that LeakSanitizer reports are suppressed in tests/lsan.supp,
# each with the reason; nothing of the program's own may go there.
#
# At its end, passed or failed, it prints how long each phase took and the ten slowest tests of each
# test run (from the run's own output, kept in <build tree>/ctest.log).
set -euo pipefail
cd "$(dirname "$0")/.."

phases=()
current=""
phase_start=$SECONDS
# begin NAME: the phase NAME starts now, and the one before it ends.
begin() {
    finish
    current="$1"
    phase_start=$SECONDS
}
finish() {
    if [ -n "$current" ]; then
        phases+=("$(printf '%-18s %5d s' "$current" $((SECONDS - phase_start)))")
        current=""
    fi
}
# The ten slowest tests of a run, from ctest's lines "  3/190 Test  #12: name ....   Passed   1.23 sec".
slowest() {
    [ -f "$1" ] || return 0
    echo "Slowest tests of $1:"
    sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: *\([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' "$1" |
        sort -g -r | head -n 10 | awk '{ printf "  %8.2f s  %s\n", $1, $2 }'
}
summary() {
    local status=$?
    set +e
    finish
    echo
    echo "Times (exit status $status):"
    printf '  %s\n' "${phases[@]}"
    printf '  %-18s %5d s\n' total "$SECONDS"
    slowest build-ci/ctest.log
    slowest build-asan/ctest.log
}
trap summary EXIT
rm -f build-ci/ctest.log build-asan/ctest.log

begin install
scripts/install-deps.sh

jobs=$(nproc)
# Most tests spend much of their time waiting for a service, a database or a time-out of their own:
# on 2 cores, four at once kept the cores busy (the first run took 170 s instead of 225). With more
# cores, more than one a core only made each slower (on 8: 122 s at 8, 166 s at 16).
test_jobs=$((jobs > 4 ? jobs : 4))
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu

# The builds and test runs are the presets "ci" (build-ci/) and "asan" (build-asan/) of CMakePresets.json:
# unity builds, which build everything faster than the developer's file-by-file build in build/.
begin build
cmake --preset ci
cmake --build --preset ci -j"$jobs"
begin tests
ctest --preset ci -j"$test_jobs" | tee build-ci/ctest.log

begin "sanitizer build"
cmake --preset asan
cmake --build --preset asan -j"$jobs"
begin "sanitizer tests"
# The sanitizers slow the synchronisation rounds about threefold: the preset "asan" runs 300 rounds
# (the first run keeps the default 1000; the crash test keeps its 110 kills in both). The convergence
# test's three devices and its service all run under them: 30 rounds and large uploads of 15,000 rows
# there (160 rounds and 40,000 rows in the first run).
ctest --preset asan -j"$test_jobs" | tee build-asan/ctest.log
