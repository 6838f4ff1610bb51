#!/usr/bin/env bash
# Builds the programs (not the tests; the gateway too, for the README's
# example) and runs the control panel against the bundled device simulator on
# loopback TCP. A real device needs only the
# settings: press "Program settings" in the panel, or run
#   build/bin/kr370-cli --serial /dev/ttyUSB0 settings build/program
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kr370-ccache}
# Paths below the checkout are hashed relative to it, so a clone elsewhere
# (CI, a worktree) reuses the objects built here.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# The same build folder and type as the plain stage of scripts/test.sh, so
# neither rebuilds what the other built.
cmake -S . -B build -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target kr370-sim kr370-cli kr370-panel ArcLog kr370-data kr370-gateway

PORT=${KR370_SIM_PORT:-15020}
build/bin/kr370-sim --tcp 127.0.0.1:"$PORT" &
SIM=$!
trap 'kill $SIM 2>/dev/null; wait $SIM 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" --retries 0 identify >/dev/null 2>&1 && break
    sleep 0.1
done
build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" identify

# The panel keeps its settings beside its executable; point them at the simulator.
build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" settings "$PWD/build/program"

# Where the panel records: the archive switch and folder that settings.bin holds.
settings=build/program/settings.bin
if [ "$(od -An -t d4 -j 459 -N 4 "$settings" | tr -d ' ')" = 0 ]; then
    echo "Archiving is off (Program settings turns it on)."
else
    archive=$(dd if="$settings" bs=1 skip=463 count=1024 status=none |
        iconv -f UTF-16LE -t UTF-8 | head -z -n 1 | tr -d '\0')
    echo "Archive files go to ${archive}YYYY-MM-DD.acv while connected (ArcLog shows them)."
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    build/program/kr370-panel
else
    echo "No display: running the panel in a virtual X server (xvfb-run); stop it with Ctrl-C."
    xvfb-run -a build/program/kr370-panel
fi
