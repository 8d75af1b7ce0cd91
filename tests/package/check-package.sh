#!/usr/bin/env bash
# Makes the Debian package of the programs as built, unpacks it into a scratch root with dpkg -x and runs the
# programs from there: kivo-scan --help, where a program keeps its configuration and log, and a new user's first
# start, which opens the database setup dialog. Then installs and removes it with dpkg in a root of its own and
# checks that nothing is left behind. Exits 77 (skipped) when dpkg-deb, cpack or the programs are missing.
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
for program in kivo-checkin kivo-scan kivo-demo-db kivo-admin; do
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
# Qt's Portuguese texts: the desk loads qtbase_pt_BR.qm from that package.
for needed in libqt6sql6-ibase firebird3.0-server-core libqt6widgets6 libfbclient2 libcurl4 liblog4cplus \
    qt6-translations-l10n libqt6multimedia6; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
contents=$(dpkg-deb -c "$deb")
for path in ./opt/kivo/bin/kivo-checkin ./opt/kivo/bin/kivo-scan ./opt/kivo/bin/kivo-demo-db \
    ./opt/kivo/bin/kivo-admin ./opt/kivo/bin/kivo-package ./opt/kivo/bin/db/base-schema.sql ./usr/bin/kivo-checkin \
    ./usr/bin/kivo-scan ./usr/bin/kivo-admin \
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

# The installed folder is never written, even by a user who may (root): removing the package leaves nothing there.
home=$scratch/home-owner
mkdir -p "$home"
files_before=$(find "$bin" | sort)
run_scan "$home"
[[ -f "$home/.config/kivo/Logs.properties" ]] ||
    fail "the installed copy did not use the user's folder: $(cat "$scratch/scan.txt")"
[[ "$(find "$bin" | sort)" == "$files_before" ]] || fail "the installed folder was written"

# A copy unpacked anywhere (no package marker) keeps the configuration beside the programs, as it always did.
mv "$bin/kivo-package" "$scratch/kivo-package"
home=$scratch/home-copy
mkdir -p "$home"
run_scan "$home"
[[ -f "$bin/Logs.properties" ]] || fail "a writable program folder was not used: $(cat "$scratch/scan.txt")"
[[ ! -e "$home/.config/kivo" ]] || fail "the user's folder was used beside a writable program folder"
rm -rf "$bin/Logs.properties" "$bin/Logs"
mv "$scratch/kivo-package" "$bin/kivo-package"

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

# A new user's first start: no configuration in an empty folder, so the desk opens the database setup dialog (its
# log says so) and waits there; a stop request then ends it without a configuration being written.
config=$scratch/new-user/config
mkdir -p "$config"
env -i PATH=/usr/bin:/bin HOME="$scratch/new-user" XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$scratch/new-user" \
    QT_QPA_PLATFORM=offscreen "$bin/kivo-checkin" >"$scratch/desk.txt" 2>&1 &
desk=$!
log=$config/kivo/Logs/Logs.txt
for _ in $(seq 1 300); do
    grep -q "Abrindo a configuração do banco de dados: não há configuração em $config/kivo/KivoServer.properties" \
        "$log" 2>/dev/null && break
    kill -0 "$desk" 2>/dev/null || break
    sleep 0.1
done
opened=$(grep -c "Abrindo a configuração do banco de dados" "$log" 2>/dev/null || true)
kill -0 "$desk" 2>/dev/null && waiting=yes || waiting=no
kill -TERM "$desk" 2>/dev/null || true
wait "$desk" || true
[[ "$opened" -ge 1 ]] || fail "the first start did not open the setup dialog: $(cat "$scratch/desk.txt" "$log" 2>&1)"
[[ $waiting == yes ]] || fail "the desk ended instead of waiting in the setup dialog: $(cat "$scratch/desk.txt")"
[[ ! -e "$config/kivo/KivoServer.properties" ]] || fail "the cancelled first start wrote a configuration"

# Installed and removed by dpkg in a root of its own (the scripts run outside it, as DPKG_ROOT tells them).
inst=$scratch/installed
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
touch "$inst/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$inst" --force-depends --force-script-chrootless)
[[ $(id -u) -eq 0 ]] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" -i "$deb" >"$scratch/dpkg.txt" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.txt")"
[[ -x "$inst/opt/kivo/bin/kivo-admin" ]] || fail "dpkg -i did not install kivo-admin"
home=$scratch/home-installed
mkdir -p "$home"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" "$inst/opt/kivo/bin/kivo-scan" \
    </dev/null >"$scratch/scan.txt" 2>&1 || true
[[ -f "$home/.config/kivo/Logs.properties" ]] || fail "the installed desk did not set up: $(cat "$scratch/scan.txt")"
# What an earlier version run by root kept beside the programs goes with the package too.
mkdir -p "$inst/opt/kivo/bin/Logs" && touch "$inst/opt/kivo/bin/Logs/Logs.txt" "$inst/opt/kivo/bin/Logs.properties"
"${dpkg_root[@]}" -r kivo-checkin >"$scratch/dpkg.txt" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.txt")"
left=$(find "$inst" -path "$inst/var" -prune -o ! -type d -print)
[[ -z "$left" && ! -e "$inst/opt/kivo" ]] || fail "dpkg -r left behind: $left $(ls -R "$inst/opt" 2>&1)"
[[ -f "$home/.config/kivo/Logs.properties" ]] || fail "dpkg -r touched the user's configuration"
echo "ok: $(basename "$deb")"
