#!/usr/bin/env bash
# A throwaway PostgreSQL server for the history tests and benchmarks, never the machine's own: a
# cluster in a new folder under /tmp, run as an unprivileged user (nobody when called as root), on a
# free port of 127.0.0.1 and a socket folder of its own, with password authentication and a password
# file for the client.
#
#   pg-test-cluster.sh start STATEFILE [durable]   start one; describe it in STATEFILE
#   pg-test-cluster.sh stop STATEFILE              stop it and remove its folder
#
# STATEFILE holds KEY=value lines: KESTA_PG_HOST (the socket folder), KESTA_PG_PORT, KESTA_PG_USER,
# KESTA_PG_PASSFILE, KESTA_PG_DIR. Tests leave fsync off; "durable" keeps it on (benchmarks).
# Without the PostgreSQL server packages it says so, writes no STATEFILE and ends with 0: the
# PostgreSQL tests then skip with that message.
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
    echo "usage: $0 start|stop STATEFILE [durable]" >&2
    exit 2
fi

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        (cd /tmp && runuser -u nobody -- "$@")
    else
        (cd /tmp && "$@")
    fi
}

case "$command" in
start)
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
        echo "PostgreSQL server packages (postgresql) are not installed: no test cluster"
        rm -f "$state"
        exit 0
    fi
    if [ -f "$state" ]; then
        "$0" stop "$state" || true
    fi
    dir=$(mktemp -d /tmp/kesta-pg.XXXXXX)
    chmod 700 "$dir"
    password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf '%s\n' "$password" >"$dir/pwfile"
    mkdir "$dir/socket"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$dir"
    fi
    as_owner "$bindir/initdb" -D "$dir/data" -U kesta --pwfile="$dir/pwfile" --auth=scram-sha-256 \
        -E UTF8 --no-locale --no-sync >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
    rm -f "$dir/pwfile"
    settings="-c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/socket -c max_connections=200"
    if [ "${3:-}" != durable ]; then
        settings="$settings -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    fi
    started=
    for _ in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-p $port $settings" start >/dev/null 2>&1; then
            started=1
            break
        fi
    done
    if [ -z "$started" ]; then
        echo "the test cluster did not start:" >&2
        cat "$dir/server.log" >&2 || true
        rm -rf "$dir"
        exit 1
    fi
    # The client's password file: only its owner may read it, or libpq ignores it.
    printf '*:*:*:kesta:%s\n' "$password" >"$dir/pgpass"
    chmod 600 "$dir/pgpass"
    cat >"$state" <<STATE
KESTA_PG_DIR=$dir
KESTA_PG_BIN=$bindir
KESTA_PG_HOST=$dir/socket
KESTA_PG_PORT=$port
KESTA_PG_USER=kesta
KESTA_PG_PASSFILE=$dir/pgpass
STATE
    echo "PostgreSQL test cluster on 127.0.0.1:$port and $dir/socket (described in $state)"
    ;;
stop)
    [ -f "$state" ] || exit 0
    dir=$(sed -n 's/^KESTA_PG_DIR=//p' "$state")
    bindir=$(sed -n 's/^KESTA_PG_BIN=//p' "$state")
    case "$dir" in
    /tmp/kesta-pg.*) ;;
    *) echo "not a test cluster folder: $dir" >&2; exit 1 ;;
    esac
    if [ -d "$dir/data" ]; then
        as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    rm -f "$state"
    ;;
*)
    echo "usage: $0 start|stop STATEFILE [durable]" >&2
    exit 2
    ;;
esac
