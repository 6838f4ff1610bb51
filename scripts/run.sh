#!/usr/bin/env bash
# Builds the programs and runs them against the bundled device simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kr370-ccache}
cmake -S . -B build -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

PORT=${KR370_SIM_PORT:-15020}
build/bin/kr370-sim --tcp 127.0.0.1:"$PORT" &
SIM=$!
trap 'kill $SIM 2>/dev/null; wait $SIM 2>/dev/null || true' EXIT
sleep 0.5

build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" identify
build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" read 0 8
