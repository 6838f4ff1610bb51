#!/usr/bin/env bash
# The package's life in a scratch root, as dpkg runs it there (its maintainer
# scripts outside a chroot, with DPKG_ROOT set, as in a system being built):
# installed with the gateway's unit loaded but not enabled; an enabled unit
# stays enabled across an upgrade and an edited configuration is kept; a
# removal disables and masks the unit and keeps the configuration; a purge
# removes the configuration and forgets the unit.
# Usage: package_service_test.sh PACKAGE.deb SCRATCH
set -uo pipefail
deb=$1 scratch=$2
fail() { echo "FAIL: $*"; exit 1; }

# dpkg looks for ldconfig and start-stop-daemon, which a user's PATH may lack.
export PATH=$PATH:/usr/sbin:/sbin
unit=kr370-gateway.service
config=etc/kr370/gateway.toml
rm -rf "$scratch"
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The scratch root has none of the libraries: only the package's own steps count.
run_dpkg() {
    dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends \
        --force-confold --log=/dev/null "$@" >"$scratch/dpkg.log" 2>&1 ||
        fail "dpkg $*: $(cat "$scratch/dpkg.log")"
}
wants=$root/etc/systemd/system/multi-user.target.wants/$unit
mask=$root/etc/systemd/system/$unit

run_dpkg -i "$deb"
[ -f "$root/usr/lib/systemd/system/$unit" ] || fail "the unit is not installed"
[ -f "$root/$config" ] || fail "$config is not installed"
[ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "a new installation enabled the unit"
[ -f "$root/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also" ] ||
    fail "deb-systemd-helper does not know the unit: $(find "$root/var/lib/systemd" 2>&1)"
grep -qx "/$config" "$root/var/lib/dpkg/info/kr370.conffiles" || fail "$config is no conffile"
echo "installed: unit loaded, not enabled"

# The site enables it, as systemctl enable does, and edits the configuration.
mkdir -p "$(dirname "$wants")"
ln -s "/usr/lib/systemd/system/$unit" "$wants"
echo '# the site was here' >>"$root/$config"
run_dpkg -i "$deb"
[ -L "$wants" ] || fail "an upgrade disabled the enabled unit"
tail -1 "$root/$config" | grep -q 'the site was here' || fail "an upgrade replaced the edited $config"
echo "upgraded: still enabled, configuration kept"

run_dpkg -r kr370
[ ! -e "$root/usr/lib/systemd/system/$unit" ] || fail "the unit stayed after the removal"
[ ! -L "$wants" ] || fail "the removal left the unit enabled"
[ "$(readlink "$mask")" = /dev/null ] || fail "the removal did not mask the unit"
tail -1 "$root/$config" | grep -q 'the site was here' || fail "the removal did not keep $config"
echo "removed: disabled and masked, configuration kept"

run_dpkg -P kr370
[ ! -e "$root/$config" ] || fail "the purge left $config"
[ ! -L "$mask" ] || fail "the purge left the unit masked"
left=$(find "$root/var/lib/systemd" -name "$unit*" 2>/dev/null)
[ -z "$left" ] || fail "the purge left the unit's state: $left"
echo "purged: configuration and unit state gone"
echo "passed"
