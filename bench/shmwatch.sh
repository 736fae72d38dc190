#!/usr/bin/env bash
# shmwatch's sampling cost over locked runs (its CPU time as a share of one
# core), whether it sees every store that stays 5 ms, and how much of the
# loss it sees in unlocked runs. Runs in an IPC namespace of its own, so it
# leaves nothing behind.
# usage: bench/shmwatch.sh [UNLOCKED_RUNS]
set -euo pipefail
if [[ -z ${SHMWATCH_BENCH_INSIDE:-} ]]; then
    export SHMWATCH_BENCH_INSIDE=1
    exec unshare --ipc "$0" "$@"
fi

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" shmwatch
runs=${1:-20}

# until_written FILE: polls until the watch has written its first lines.
until_written() {
    local deadline=$((SECONDS + 10))
    until [[ -s $1 ]]; do
        ((SECONDS < deadline)) || { echo "no output in $1" >&2; exit 1; }
        sleep 0.01
    done
}

# cpu_share NAME LOCKED UNLOCKED: one shmwatch --until-done over LOCKED
# bumplock and UNLOCKED bumprace zones, all started at once; prints its
# CPU time over its wall time.
cpu_share() {
    local name=$1 locked=$2 unlocked=$3 keys=() k i
    for ((i = 0; i < locked + unlocked; i++)); do
        k=$((1000 + 2 * i))
        "$bin/shminit" "$k" >/dev/null
        keys+=("$k")
    done
    (TIMEFORMAT='%R %U %S'; time "$bin/shmwatch" --until-done "${keys[@]}" >"$work/$name.log") 2>"$work/$name.time" &
    local watch=$!
    until_written "$work/$name.log"
    for ((i = 0; i < locked + unlocked; i++)); do
        if ((i < locked)); then "$bin/bumplock" "${keys[i]}" >/dev/null; else "$bin/bumprace" "${keys[i]}" >/dev/null; fi
    done
    wait "$watch"
    awk -v n="$name" '{ printf "%-28s wall %6.2f s   cpu %5.3f s   %5.2f %% of one core\n", n, $1, $2 + $3, ($2 + $3) / $1 * 100 }' "$work/$name.time"
    for k in "${keys[@]}"; do
        ipcrm -M "$k"
        ipcrm -S $((k + 1)) 2>/dev/null || true
    done
}

cc -O2 -o "$work/stores" "$root/bench/c/stores.c"

echo "sampling cost (one shmwatch --until-done over the whole run):"
cpu_share "1 locked zone" 1 0
cpu_share "10 locked + 10 unlocked" 10 10

# stores_seen N MS: of N stores each held MS ms, how many it reported.
stores_seen() {
    local n=$1 hold=$2 k=900
    "$bin/shminit" "$k" >/dev/null
    "$bin/shmwatch" "$k" >"$work/stores.log" &
    local watch=$!
    until_written "$work/stores.log"
    "$work/stores" "$k" "$n" "$hold"
    kill -INT "$watch"
    wait "$watch" || true
    awk -v n="$n" -v h="$hold" '/: counter .* -> / { seen[$6] = 1 }
        END { for (v in seen) if (v + 0 >= 1 && v + 0 <= n) c++
              printf "stores held %2d ms: %d of %d seen\n", h, c, n }' "$work/stores.log"
    ipcrm -M "$k"
}

echo
stores_seen 1000 5
stores_seen 1000 2

((runs > 0)) || exit 0
# Unlocked runs a second apart, so that each draws its own pauses; one
# watch each, started before its writers.
echo
echo "overwrites seen in $runs unlocked runs:"
watches=()
for ((i = 0; i < runs; i++)); do
    k=$((3000 + 2 * i))
    "$bin/shminit" "$k" >/dev/null
    "$bin/shmwatch" --until-done "$k" >"$work/race.$i" &
    watches+=("$!")
    until_written "$work/race.$i"
    "$bin/bumprace" "$k" >/dev/null
    sleep 1.05
done
wait "${watches[@]}"
printf '%4s %6s %6s %6s\n' run end lost seen
for ((i = 0; i < runs; i++)); do
    awk -v run="$i" '
        / overwrite / { seen++ }
        /^[0-9-]+: .* expected \(/ { end = $4 + 0; lost = substr($9, 2) + 0 }
        END { printf "%4d %6d %6d %6d\n", run, end, lost, seen }' "$work/race.$i"
done | tee "$work/table"
awk '{ lost += $3; seen += $4; if ($4 > 0) caught++ }
     END { printf "runs with at least one overwrite seen: %d of %d; overwrites seen %d of %d lost (%.0f %%)\n",
                  caught, NR, seen, lost, lost ? seen / lost * 100 : 0 }' "$work/table"
