#!/usr/bin/env bash
# Instructions each zone program executes in one run, next to a plain C
# program making the same calls; then shminit's wall time against ipcmk's.
# Runs in an IPC namespace of its own, so it leaves nothing behind.
set -euo pipefail
if [[ -z ${ZONE_BENCH_INSIDE:-} ]]; then
    export ZONE_BENCH_INSIDE=1
    exec unshare --ipc "$0" "$@"
fi

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" bumplock

cc -O2 -o "$work/shminit" "$root/bench/c/shminit.c"
cc -O2 -o "$work/shmpeek" "$root/bench/c/shmpeek.c"
cc -O2 -o "$work/bumprace" "$root/bench/c/writers.c"
cc -O2 -DLOCKED -o "$work/bumplock" "$root/bench/c/writers.c"

# One callgrind run of $2 ($1 names it); writers get files of their own.
count() {
    local tag=$1 exe=$2 key=$3
    local dir=$work/$tag
    mkdir -p "$dir"
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.%p" "$exe" "$key" >/dev/null 2>&1 || true
}

# Sum of every process's total once all of them have written theirs.
total() {
    local dir=$work/$1 want=$2 deadline=$((SECONDS + 120))
    while (($(cat "$dir"/cg.* 2>/dev/null | grep -c '^totals:') < want)); do
        ((SECONDS < deadline)) || { echo "timeout waiting for $1" >&2; exit 1; }
        sleep 0.2
    done
    cat "$dir"/cg.* | awk '/^totals:/ { s += $2 } END { print s }'
}

key=7000
declare -A procs=([shminit]=1 [shmpeek]=1 [bumprace]=5 [bumplock]=5)
for p in shminit shmpeek bumprace bumplock; do
    for side in cpp c; do
        key=$((key + 2))
        [[ $p == shminit ]] || "$bin/shminit" "$key" >/dev/null
        exe=$bin/$p
        [[ $side == c ]] && exe=$work/$p
        count "$p.$side" "$exe" "$key" &
    done
done
wait

printf '%-9s %14s %14s %8s\n' program instructions 'C baseline' ratio
for p in shminit shmpeek bumprace bumplock; do
    a=$(total "$p.cpp" "${procs[$p]}")
    b=$(total "$p.c" "${procs[$p]}")
    awk -v p="$p" -v a="$a" -v b="$b" 'BEGIN { printf "%-9s %14d %14d %8.3f\n", p, a, b, a / b }'
done

# Wall time, alternating the commands so that drift hits both alike; the
# stamps are kept in memory and reduced once at the end, so that nothing
# else runs between the timed commands.
runs=${RUNS:-500}
stamps=()
for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME; "$bin/shminit" $((100000 + i)) >/dev/null
    t1=$EPOCHREALTIME; ipcmk -M 256 >/dev/null
    t2=$EPOCHREALTIME; "$work/shminit" $((200000 + i)) >/dev/null
    t3=$EPOCHREALTIME
    stamps+=("$t0 $t1 $t2 $t3")
done
printf '%s\n' "${stamps[@]}" | awk -v runs="$runs" '
    function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return a[int((n + 1) / 2)]
    }
    { s[NR] = $2 - $1; m[NR] = $3 - $2; c[NR] = $4 - $3 }
    END {
        ms = median(s, NR); mi = median(m, NR); mc = median(c, NR)
        printf "\nwall time, median of %d runs (ms): shminit %.3f  ipcmk -M 256 %.3f  C baseline %.3f\n", runs, ms * 1000, mi * 1000, mc * 1000
        printf "shminit / ipcmk = %.3f   C baseline / ipcmk = %.3f\n", ms / mi, mc / mi
    }'
