# shellcheck shell=bash
# Sourced first by a benchmark: runs it again in an IPC namespace of its
# own where it may (as root, or in a user namespace of its own), else lets
# it go on here, on keys it checks are free.
# usage: . bench/own_ipc.sh "$0" "$@"
if [[ -z ${BENCH_OWN_IPC:-} ]]; then
    export BENCH_OWN_IPC=1
    if unshare --ipc true 2>/dev/null; then
        exec unshare --ipc "$@"
    elif unshare --user --map-root-user --ipc true 2>/dev/null; then
        exec unshare --user --map-root-user --ipc "$@"
    fi
fi
