#!/bin/sh
# Runs make targets (default: check) with the machine loaded to twice its
# core count by busy loops, the way CI machines shared with other work are:
# every test must still pass within its time limit.
#   sh tools/loaded_check.sh [target ...]
# LOAD_FACTOR=N sets the loops per core (default 2); the loops end with
# the run, and after LOAD_SECONDS (default 3600) whatever happens.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CORES=$(nproc 2>/dev/null || echo 2)
LOOPS=$((CORES * ${LOAD_FACTOR:-2}))
pids=""
stop() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  pids=""
}
trap stop EXIT
trap 'stop; exit 130' INT TERM HUP
i=0
while [ "$i" -lt "$LOOPS" ]; do
  timeout "${LOAD_SECONDS:-3600}" sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done
echo "loaded-check: $LOOPS busy loops on $CORES cores"
[ "$#" -gt 0 ] || set -- check
make -C "$ROOT" "$@"
status=$?
stop
echo "loaded-check: make $* ended with $status under load"
exit "$status"
