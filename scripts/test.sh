#!/usr/bin/env bash
# Builds and runs the whole suite: plain, under AddressSanitizer+UBSan, and the
# threaded tests under ThreadSanitizer, each in its own build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kr370-ccache}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}

echo "== plain build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target format-check
ctest --test-dir build --output-on-failure -j"$JOBS"

echo "== AddressSanitizer + UBSan"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=address
ctest --test-dir build-asan --output-on-failure -j"$JOBS"

echo "== ThreadSanitizer (threaded tests)"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_SANITIZE=thread -DKR_BUILD_GUI=OFF
ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -L threaded
