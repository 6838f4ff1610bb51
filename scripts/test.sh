#!/usr/bin/env bash
# Builds and runs the whole suite: the plain Release build (with the Debian
# package, its validators and lintian), under AddressSanitizer+UBSan, and the
# threaded tests under ThreadSanitizer, each in its own build folder; then a
# Clang build that only compiles, and the format check. Warnings are errors
# here. Every stage runs; the exit status says whether all passed.
# JOBS sets the parallel jobs (default: all cores).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kr370-ccache}
# Paths below the checkout are hashed relative to it, so a clone elsewhere
# (CI, a worktree) reuses the objects built here.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

failed=()

stage() {
    local name=$1 dir=$2; shift 2
    local ctest_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
    shift
    echo "== $name"
    if ! cmake -S . -B "$dir" -G Ninja -Wno-dev -DKR_WERROR=ON "$@" >/dev/null ||
        ! cmake --build "$dir" -j"$JOBS"; then
        failed+=("$name: build")
        return
    fi
    [ "${ctest_args[0]:-}" = "--no-tests" ] && return
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" "${ctest_args[@]}" ||
        failed+=("$name: tests")
}

# Release is what a user or a packager builds.
stage "plain build (Release)" build -- -DCMAKE_BUILD_TYPE=Release
stage "AddressSanitizer + UBSan" build-asan -- -DCMAKE_BUILD_TYPE=Debug -DKR_SANITIZE=address
stage "ThreadSanitizer (threaded tests)" build-tsan -L threaded -- \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_SANITIZE=thread -DKR_BUILD_GUI=OFF
# Clang's warnings, in the one build type that no other stage builds;
# compiling is enough.
stage "Clang build (MinSizeRel, compile only)" build-clang --no-tests -- \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

echo "== format check"
scripts/format.sh --check || failed+=("format check")

if [ ${#failed[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "All stages passed."
