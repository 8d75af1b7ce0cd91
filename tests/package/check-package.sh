#!/usr/bin/env bash
# Makes the Debian package of the programs as built, unpacks it into a scratch root with dpkg -x and runs the
# programs from there: kivo-scan --help, and where a program keeps its configuration and log when it may not write
# into its own folder. Exits 77 (skipped) when dpkg-deb, cpack or the programs are missing.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail

build=$1
fail() {
    echo "FAILED: $*"
    exit 1
}
for tool in dpkg-deb cpack; do
    command -v "$tool" >/dev/null || {
        echo "$tool is not installed: skipped"
        exit 77
    }
done
for program in kivo-checkin kivo-scan kivo-demo-db; do
    [[ -x "$build/bin/$program" ]] || {
        echo "$program is not built: skipped"
        exit 77
    }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch" # another user runs a program from here below

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$scratch/cpack.log")"
deb=$(ls "$scratch"/package/kivo-checkin_*_amd64.deb)

# What the package declares and holds.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6sql6-ibase firebird3.0-server-core libqt6widgets6 libfbclient2 libcurl4 liblog4cplus; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
contents=$(dpkg-deb -c "$deb")
for path in ./opt/kivo/bin/kivo-checkin ./opt/kivo/bin/kivo-scan ./opt/kivo/bin/kivo-demo-db \
    ./opt/kivo/bin/db/base-schema.sql ./usr/bin/kivo-checkin ./usr/bin/kivo-scan \
    ./usr/share/applications/kivo-checkin.desktop ./usr/share/icons/hicolor/24x24/apps/kivo-checkin.png; do
    grep -q " $path\( \|$\)" <<<"$contents" || fail "the package lacks $path"
done

root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/opt/kivo/bin
desktop=$root/usr/share/applications/kivo-checkin.desktop
grep -qx "Exec=/opt/kivo/bin/kivo-checkin" "$desktop" || fail "the desktop entry does not start the desk"
grep -qx "Icon=kivo-checkin" "$desktop" || fail "the desktop entry names no icon"
[[ "$(readlink "$root/usr/bin/kivo-scan")" == /opt/kivo/bin/kivo-scan ]] || fail "/usr/bin/kivo-scan"

"$bin/kivo-scan" --help 2>"$scratch/help.txt" || fail "kivo-scan --help: $(cat "$scratch/help.txt")"
grep -q "Usage: kivo-scan" "$scratch/help.txt" || fail "kivo-scan --help printed: $(cat "$scratch/help.txt")"

# A run sets the log up first: its "Logs.properties" shows which folder the program chose. Without a database
# the run then ends in an error, which does not matter here.
run_scan() { # HOME, then the command that runs the program (a user switch or nothing)
    local home=$1
    shift
    "$@" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" "$bin/kivo-scan" \
        </dev/null >"$scratch/scan.txt" 2>&1 || true
}

# A folder the user may write keeps the configuration beside the programs, as an unpacked copy always did.
home=$scratch/home-owner
mkdir -p "$home"
run_scan "$home"
[[ -f "$bin/Logs.properties" ]] || fail "a writable program folder was not used: $(cat "$scratch/scan.txt")"
[[ ! -e "$home/.config/kivo" ]] || fail "the user's folder was used beside a writable program folder"
rm -rf "$bin/Logs.properties" "$bin/Logs"

# The package's folder belongs to root: another user's desk keeps its configuration and log in its own folder.
home=$scratch/home-attendant
mkdir -p "$home"
if [[ $(id -u) -eq 0 ]]; then
    chown nobody "$home"
    switch=(runuser -u nobody --)
else
    chmod a-w "$bin"
    switch=()
fi
run_scan "$home" "${switch[@]}"
[[ -f "$home/.config/kivo/Logs.properties" ]] ||
    fail "the user's configuration folder was not used: $(cat "$scratch/scan.txt")"
[[ ! -e "$bin/Logs.properties" ]] || fail "the read-only program folder was written"
chmod -R u+w "$root"
echo "ok: $(basename "$deb")"
