#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest, headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
# Tests need no debugger's symbols: without them the build takes a quarter less time. A build/ that exists
# already keeps its own settings.
scripts/build.sh -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure --parallel 2 --timeout 600 "$@"
