#!/usr/bin/env bash
# Starts or stops a Firebird server of its own on 127.0.0.1 (not the system's service), to try
# several desks on one machine. Its folder holds the configuration, the security database
# (SYSDBA with the password below), the lock files, the process id and the databases (data/).
#
# Usage: scripts/firebird-test-server.sh start|stop|status
#        scripts/firebird-test-server.sh setup FILE.fdb [kivo-admin setup-server options]
#   setup runs kivo-admin setup-server on data/FILE.fdb of this server (create it first, e.g. with
#   kivo-demo-db) and prints the desks' KivoServer.properties lines: the desks log in with the
#   restricted desk user, never as SYSDBA.
#   KIVO_FB_DIR       folder of the server (default /tmp/kivo-firebird)
#   KIVO_FB_PORT      port (default 3051)
#   KIVO_FB_PASSWORD  SYSDBA password (default masterkey)
#   KIVO_ADMIN        the kivo-admin program (default build/bin/kivo-admin beside this script's folder)
set -euo pipefail

dir=${KIVO_FB_DIR:-/tmp/kivo-firebird}
port=${KIVO_FB_PORT:-3051}
password=${KIVO_FB_PASSWORD:-masterkey}
server=/usr/sbin/firebird
pidfile=$dir/firebird.pid

install_root() {
    local candidate
    for candidate in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0 /opt/firebird; do
        if [[ -d $candidate/plugins ]]; then
            echo "$candidate"
            return
        fi
    done
    echo "Firebird 3 modules not found: install firebird3.0-server" >&2
    exit 1
}

alive() {
    # A killed server whose parent has gone may linger as a zombie: that is not running.
    [[ -e /proc/$1 ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

running() {
    [[ -f $pidfile ]] && alive "$(cat "$pidfile")"
}

prepare() {
    local root
    root=$(install_root)
    mkdir -p "$dir/data" "$dir/lock" "$dir/tmp"
    for name in plugins intl UDF firebird.msg plugins.conf; do
        if [[ -e $root/$name && ! -e $dir/$name ]]; then
            ln -s "$root/$name" "$dir/$name"
        fi
    done
    printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s\nUdfAccess = None\n' \
        "$port" "$dir/security3.fdb" >"$dir/firebird.conf"
    : >"$dir/databases.conf"
    if [[ ! -f $dir/security3.fdb ]]; then
        # Embedded, with this folder's configuration, so the user lands in this security database.
        # Linger as the packaged security database has it: every login opens it.
        printf "CREATE DATABASE '%s';\nCREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nALTER DATABASE SET LINGER TO 60;\nCOMMIT;\n" \
            "$dir/security3.fdb" "${password//\'/\'\'}" >"$dir/security.sql"
        FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock isql-fb -q -user SYSDBA -i "$dir/security.sql"
        rm -f "$dir/security.sql"
    fi
}

start() {
    if running; then
        echo "Already running (pid $(cat "$pidfile")), 127.0.0.1/$port"
        return
    fi
    [[ -x $server ]] || { echo "$server is missing: install firebird3.0-server" >&2; exit 1; }
    prepare
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock FIREBIRD_TMP=$dir/tmp nohup "$server" </dev/null >"$dir/server.out" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 150); do
        if ! running; then
            echo "The server ended at start-up:" >&2
            cat "$dir/server.out" >&2
            exit 1
        fi
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "host=127.0.0.1 port=$port user=SYSDBA pid=$(cat "$pidfile") data=$dir/data"
            echo "Server.Database=127.0.0.1/$port:$dir/data/<file>.fdb"
            return
        fi
        sleep 0.1
    done
    echo "The server did not answer on port $port" >&2
    exit 1
}

stop() {
    if ! running; then
        echo "Not running"
        rm -f "$pidfile"
        return
    fi
    local pid
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || true
    # Firebird 3's server does not always end on SIGTERM: give it a moment, then kill it.
    for _ in $(seq 20); do
        alive "$pid" || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile"
    echo "Stopped (pid $pid)"
}

setup() {
    local file=${1:-}
    [[ -n $file ]] || { echo "Usage: $0 setup FILE.fdb [options]" >&2; exit 2; }
    shift
    running || { echo "Not running: start it first" >&2; exit 1; }
    local admin=${KIVO_ADMIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bin/kivo-admin}
    [[ -x $admin ]] || { echo "$admin is missing: build kivo-admin (or set KIVO_ADMIN)" >&2; exit 1; }
    # The password goes by the environment: a command line is visible to every user of the machine.
    ISC_PASSWORD=$password "$admin" setup-server --database "127.0.0.1/$port:$dir/data/$file" "$@"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
setup)
    shift
    setup "$@"
    ;;
status)
    if running; then
        echo "Running (pid $(cat "$pidfile")), 127.0.0.1/$port, data $dir/data"
    else
        echo "Not running"
    fi
    ;;
*)
    echo "Usage: $0 start|stop|status|setup FILE.fdb" >&2
    exit 2
    ;;
esac
