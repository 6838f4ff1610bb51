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

# The gateway: its unit starts the program the package installs, and the
# archive's column names come from the program folder's language file.
unit=$root/usr/lib/systemd/system/kr370-gateway.service
[ -f "$unit" ] || fail "the package lacks the gateway's systemd unit"
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
[ -x "$root$exec_start" ] || fail "the unit starts $exec_start, which the package does not install"
config=$(sed -n 's/^ExecStart=[^ ]* \(.*\)$/\1/p' "$unit")
[ "$config" = /etc/kr370/gateway.toml ] || fail "the unit starts the gateway with '$config'"
grep -qx "ConditionPathExists=$config" "$unit" || fail "the unit starts without its configuration: $(cat "$unit")"
# The site's file: every device commented out, so --check finds a link
# missing, and the archive root, which systemd makes (StateDirectory=) when the
# service first starts; the archive goes where the unit may write.
[ -f "$root$config" ] || fail "the package lacks $config"
! grep -q '^[[:space:]]*\[\[link' "$root$config" || fail "$config has a device that is not commented out"
grep -q '^root = "/var/lib/kr370-gateway"' "$root$config" || fail "$config archives elsewhere than the unit's state folder"
out=$("$bin/kr370-gateway" --check "$root$config" 2>&1)
expected="$root$config:1: no [[link]]: the gateway has nothing to poll"
root_line=$(grep -n '^root = ' "$root$config" | cut -d: -f1)
[ -d /var/lib/kr370-gateway ] || expected="$expected
$root$config:$root_line: archive.root /var/lib/kr370-gateway cannot be used: No such file or directory"
[ "$out" = "$expected" ] ||
    fail "kr370-gateway --check $config: $out"
control=$scratch/control
dpkg-deb -e "$deb" "$control" || fail "dpkg-deb -e $deb"
[ "$(cat "$control/conffiles")" = "$config" ] || fail "conffiles: $(cat "$control/conffiles")"
recommends=$(dpkg-deb -f "$deb" Recommends)
for p in qt6-translations-l10n mosquitto; do
    grep -qw "$p" <<<"$recommends" || fail "Recommends lacks $p: $recommends"
done
for s in postinst prerm postrm; do
    [ -x "$control/$s" ] || fail "the package has no $s"
done

# The documents: the README, the monitoring examples, and the manual pages
# as man shows them. Each grep reads its whole input: under pipefail, one
# that quits at the first match would fail the pipe by the writer's SIGPIPE.
doc=$root/usr/share/doc/kr370
zcat "$doc/README.md.gz" | grep '^## Gateway' >/dev/null || fail "the package lacks the README"
for f in kr370-dashboard.json kr370-alerts.yml prometheus.yml; do
    [ -f "$doc/examples/monitoring/$f" ] || fail "the package lacks examples/monitoring/$f"
done
page() { MANWIDTH=200 MANPAGER=cat man -l "$root/usr/share/man/man1/$1.1.gz" 2>&1; }
page kr370-gateway | grep 'kr370_request_failures_total' >/dev/null || fail "man kr370-gateway lacks the metrics"
page kr370-gateway | grep 'relay_commands' >/dev/null || fail "man kr370-gateway lacks the configuration keys"
page kr370-panel | grep '~/.config/kr370/settings.bin' >/dev/null ||
    fail "man kr370-panel does not say where an installed panel keeps its settings: $(page kr370-panel)"

out=$("$bin/kr370-gateway" --help) || fail "kr370-gateway --help exited $?"
grep -q '^Usage: kr370-gateway ' <<<"$out" || fail "kr370-gateway --help printed: $out"
mkdir -p "$scratch/arc"
printf '%s\n' '[metrics]' 'enabled = false' '[archive]' "root = \"$scratch/arc\"" '[[link]]' \
    'tcp = "127.0.0.1:1"' '[[link.device]]' 'name = "boiler"' 'unit = 1' >"$scratch/gateway.toml"
"$bin/kr370-gateway" "$scratch/gateway.toml" 2>"$scratch/gateway.log" &
gateway=$!
for _ in $(seq 50); do
    sleep 0.1
    ls "$scratch/arc/boiler/"*.acv >/dev/null 2>&1 && break
done
sleep 1.2
kill -TERM "$gateway"
wait "$gateway" || fail "kr370-gateway ended with status $?: $(cat "$scratch/gateway.log")"
grep -q "archive: column names from $program/Language/russian.lng" "$scratch/gateway.log" ||
    fail "kr370-gateway did not take the program folder's language file: $(cat "$scratch/gateway.log")"
day=$(ls "$scratch/arc/boiler/"*.acv 2>/dev/null | head -1)
[ -n "$day" ] || fail "kr370-gateway wrote no archive file: $(cat "$scratch/gateway.log")"
"$bin/kr370-cli" archive "$day" >"$scratch/archive.txt" || fail "kr370-cli archive $day exited $?"
grep -q "$(sed -n 's/^DB_PARAM_01=//p' "$program/Language/russian.lng")" "$scratch/archive.txt" ||
    fail "archive columns: $(head -5 "$scratch/archive.txt")"
echo "kr370-gateway archived with the program folder's column names"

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
