#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kivo Check-in need, only when missing.
# Usage: scripts/install-deps.sh [--test]
set -euo pipefail

packages=(
    cmake g++ ninja-build pkg-config clang-format python3 procps
    qt6-base-dev libqt6sql6-ibase libqt6svg6 qt6-image-formats-plugins qt6-multimedia-dev qt6-translations-l10n
    qt6-charts-dev
    firebird3.0-server-core firebird3.0-utils firebird-dev libfbclient2
    libcurl4-openssl-dev liblog4cplus-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xdg-utils fonts-dejavu-core
    dpkg-dev
)
installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
# Debian's Qt Multimedia sends the desk's sounds only to a PulseAudio server (it has no ALSA output);
# PipeWire's PulseAudio server, where a desktop runs it, serves as well.
if ! installed pipewire-pulse; then
    packages+=(pulseaudio)
fi
if [[ "${1:-}" == "--test" ]]; then
    # The multi-desk tests run a real Firebird server on 127.0.0.1; the fuzz targets need clang with
    # libFuzzer and the sanitizer run-times; the two-account lock test runs a probe through setpriv; the
    # focus tests drive the desk under a virtual X display with a window manager; the portability test
    # compiles the Windows sources with MinGW-w64; the dead-desk test cuts a desk off in network namespaces;
    # the sound test plays into a PulseAudio daemon of its own and records it with parec.
    packages+=(firebird3.0-server iproute2 clang libclang-rt-dev util-linux xvfb openbox xdotool x11-utils
        imagemagick g++-mingw-w64-x86-64 pulseaudio pulseaudio-utils)
fi

missing=()
for package in "${packages[@]}"; do
    if ! installed "$package"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The server package must not start a system service during the install: the tests start their own.
if [[ " ${missing[*]} " == *" firebird3.0-server "* ]]; then
    echo "firebird3.0-server shared/firebird/enabled boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
fi
$SUDO apt-get install -y -qq "${missing[@]}"
