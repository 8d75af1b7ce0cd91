#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kivo Check-in on a demo database.
# The first run creates build/bin/kivo-demo.fdb and the configuration files beside the program;
# an existing configuration is never overwritten.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

bin=build/bin
if [[ ! -f "$bin/kivo-demo.fdb" ]]; then
    "$bin/kivo-demo-db" --database "$PWD/$bin/kivo-demo.fdb" --sales 1000 --configure
else
    echo "Banco de demonstração: $PWD/$bin/kivo-demo.fdb"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "Sem tela gráfica (DISPLAY vazio): o programa roda na plataforma offscreen."
    export QT_QPA_PLATFORM=offscreen
fi
exec "$bin/kivo-checkin" "$@"
