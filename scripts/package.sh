#!/usr/bin/env bash
# Builds the Debian package of the programs (a Release build without the
# tests) in build-package/ and prints its path. Install it with
#   sudo apt install ./build-package/kr370_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kr370-ccache}
# Paths below the checkout are hashed relative to it, so a clone elsewhere
# (CI, a worktree) reuses the objects built here.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B build-package -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DKR_BUILD_TESTS=OFF >/dev/null
cmake --build build-package -j"${JOBS:-$(nproc)}"
rm -f build-package/*.deb
cpack --config build-package/CPackConfig.cmake -B build-package >/dev/null
ls "$PWD"/build-package/*.deb
