#!/usr/bin/env bash
# Installs what is missing, builds the program and its command-line tools and starts the program on
# its default data folder (build/data/ beside the executable). Arguments are passed on, e.g.
# "book 家庭.db".
# Unless QUORVANE_BASE_URL points elsewhere, the web service is started on the development port
# (127.0.0.1:$port below, data in build/service/) when nothing listens there, and stopped when the
# program ends: the last program of this run, since the program starts itself again to switch books,
# restore, import or reset.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'TEXT'
Usage: scripts/run.sh [ARGUMENT...]

Installs what is missing, builds the program (build/quorvane), quorvane-service, quorvane-sync,
quorvane-import and quorvane-release in build/, and starts the program on its data folder
build/data/ with the ARGUMENTs (e.g. "book 家庭.db"; build/quorvane --help lists them).

Unless QUORVANE_BASE_URL is set, the synchronisation service is started on 127.0.0.1 (data in
build/service/) when nothing listens on its port, the program is pointed at it, and it is stopped
when the program ends.

Environment:
  QUORVANE_SERVICE_PORT  the port of that service (default 8098), e.g. for a second checkout
  QUORVANE_BASE_URL      a service of your own choosing (ending in "/"): none is started
TEXT
}

case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
esac

# The service's own default port, which the program of a build folder asks (DevelopmentPort in
# src/protocol/servicepaths.h), unless another is chosen.
port=${QUORVANE_SERVICE_PORT:-8098}
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "scripts/run.sh: QUORVANE_SERVICE_PORT is not a port (1-65535): $port" >&2
    exit 2
fi

scripts/install-deps.sh

# The developer's build (the preset "dev" of CMakePresets.json), where an edit recompiles that file
# alone, with the tools the README runs from build/.
cmake --preset dev
cmake --build --preset dev -j"$(nproc)" --target quorvane quorvane-service quorvane-sync quorvane-import \
    quorvane-release

listening() {
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null
}

service_pid=
if [ -z "${QUORVANE_BASE_URL:-}" ]; then
    # The program, and every program it starts in its place, talks to the service on this port.
    export QUORVANE_BASE_URL="http://127.0.0.1:$port/"
    if ! listening; then
        mkdir -p build/service
        # The service reads build/service/quorvane-service.json (which need not exist) at every
        # request: an update record written there is offered to the program (README,
        # "Synchronisation service").
        build/quorvane-service --port "$port" --data build/service/quorvane-service.db \
            --config build/service/quorvane-service.json >>build/service/quorvane-service.log 2>&1 &
        service_pid=$!
        trap 'kill "$service_pid" 2>/dev/null || true' EXIT
        for _ in $(seq 50); do
            listening && break
            kill -0 "$service_pid" 2>/dev/null || { echo "quorvane-service did not start; see build/service/quorvane-service.log" >&2; break; }
            sleep 0.1
        done
    fi
fi

# The programs of this run carry a mark in their environment, and so does every program they start
# again in their place; the run lasts while any of them is alive. Helpers they spawn inherit the
# mark too (a D-Bus daemon autolaunched where the session has no bus outlives them all), so only
# processes of the program itself count; one whose file was rebuilt meanwhile still does.
run_mark="$$-$(date +%s%N)"
program=$(realpath build/quorvane)
program_alive() {
    local environ exe
    for environ in $(grep -lzxF "QUORVANE_RUN=$run_mark" /proc/[0-9]*/environ 2>/dev/null); do
        exe=$(readlink "${environ%/environ}/exe" 2>/dev/null) || continue
        [ "${exe% (deleted)}" = "$program" ] && return 0
    done
    return 1
}

status=0
QUORVANE_RUN="$run_mark" build/quorvane "$@" || status=$?
if [ -n "$service_pid" ]; then
    while program_alive; do
        sleep 1
    done
fi
exit "$status"
