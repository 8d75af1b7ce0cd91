#!/usr/bin/env bash
# Builds the programs and makes the Debian package build/kivo-checkin_<version>_amd64.deb.
# Install it with: apt install ./build/kivo-checkin_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd build
cpack -G DEB
ls -1 "$PWD"/kivo-checkin_*.deb
