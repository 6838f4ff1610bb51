#!/usr/bin/env bash
# Builds the programs and runs the control panel against the bundled device
# simulator on loopback TCP. A real device needs only the settings: press
# "Program settings" in the panel, or run
#   build/bin/kr370-cli --serial /dev/ttyUSB0 settings build/program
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
for _ in $(seq 50); do
    build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" --retries 0 identify >/dev/null 2>&1 && break
    sleep 0.1
done
build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" identify

# The panel keeps its settings beside its executable; point them at the simulator.
build/bin/kr370-cli --tcp 127.0.0.1:"$PORT" settings build/program

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    build/program/kr370-panel
else
    echo "No display: running the panel in a virtual X server (xvfb-run); stop it with Ctrl-C."
    xvfb-run -a build/program/kr370-panel
fi
