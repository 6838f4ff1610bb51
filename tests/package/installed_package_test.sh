#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root, as dpkg would install it, and
# starts the programs there through their links in usr/bin.
# Usage: installed_package_test.sh PACKAGE.deb SCRATCH PROGRAM_FOLDER
# (PROGRAM_FOLDER as the package holds it, e.g. usr/lib/kr370)
set -uo pipefail
deb=$1 scratch=$2 folder=$3
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
root=$scratch/root
mkdir -p "$root" "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
dpkg -x "$deb" "$root" || fail "dpkg -x $deb"
bin=$root/usr/bin
program=$root/$folder

for f in kr370-panel Language/russian.lng Language/english.lng ArcLog/ArcLog; do
    [ -f "$program/$f" ] || fail "program folder lacks $f"
done
help=$(sed -n 's/^HLP=//p' "$program/Language/russian.lng")
[ -n "$help" ] && [ -f "$program/Help/$help" ] || fail "help page '$help' of russian.lng missing"
[ ! -e "$program/DB_Files" ] || fail "the package ships DB_Files in the program folder, which users cannot write"

out=$("$bin/kr370-cli" --help) || fail "kr370-cli --help exited $?"
grep -q '^usage: kr370-cli ' <<<"$out" || fail "kr370-cli --help printed: $out"

# Nothing of the user's own may be touched: settings, data and the viewer's
# instance socket all go to the scratch folder.
export QT_QPA_PLATFORM=offscreen HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
export XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share

# Starts a program, checks it is still running after a few seconds, ends it.
stays_up() {
    local name=$1 log=$scratch/$1.log
    "$bin/$name" >"$log" 2>&1 &
    local pid=$!
    for _ in $(seq 30); do
        sleep 0.1
        kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "$name ended with status $? at start: $(cat "$log")"; }
    done
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null
    echo "$name ran for 3 s"
}
stays_up kr370-panel
stays_up ArcLog

# The program folder is the one the link points to, never the link's own.
[ ! -e "$bin/settings.bin" ] || fail "the panel took usr/bin for its program folder"
found=$(cd "$root" && find . -name settings.bin)
[ -z "$found" ] || [ "$found" = "./$folder/settings.bin" ] ||
    fail "settings.bin written outside the program folder: $found"
echo "passed"
