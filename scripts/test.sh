#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure --parallel 2 --timeout 600 "$@"
