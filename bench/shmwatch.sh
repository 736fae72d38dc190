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

echo "cost (one shmwatch --until-done over the whole run, following every round):"
cpu_share "1 unlocked zone" 0 1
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
    "$bin/shmwatch" --until-done --trace "$work/trace.$i" "$k" >"$work/race.$i" &
    watches+=("$!")
    until_written "$work/race.$i"
    "$bin/bumprace" "$k" >/dev/null
    sleep 1.05
done
wait "${watches[@]}"
printf '%4s %6s %6s %6s %6s %8s\n' run end lost seen traced inferred
for ((i = 0; i < runs; i++)); do
    traced=$(awk -F, '$6 == "store" { s += $9; if ($10 == "inferred") n++ } END { print s + 0, n + 0 }' "$work/trace.$i")
    awk -v run="$i" -v traced="$traced" '
        / overwrite / { seen++ }
        /^[0-9-]+: .* expected \(/ { end = $4 + 0; lost = substr($9, 2) + 0 }
        END { split(traced, t, " "); printf "%4d %6d %6d %6d %6d %8d\n", run, end, lost, seen, t[1], t[2] }' "$work/race.$i"
done | tee "$work/table"
awk '{ lost += $3; seen += $4; if ($4 > 0) caught++; if ($5 == $3) same++ }
     END { printf "runs with at least one overwrite seen: %d of %d; overwrites seen %d of %d lost (%.0f %%)\n",
                  caught, NR, seen, lost, lost ? seen / lost * 100 : 0
           printf "runs whose trace sums to the summary'"'"'s lost: %d of %d\n", same, NR }' "$work/table"

# The same number of unlocked runs with nobody watching: watching must not
# change the race, so the final counters must spread alike.
nattch() { ipcs -m | awk -v k="$(printf '0x%08x' "$1")" '$1 == k { print $6 }'; }
echo
for ((i = 0; i < runs; i++)); do
    k=$((5000 + 2 * i))
    "$bin/shminit" "$k" >/dev/null
    "$bin/bumprace" "$k" >/dev/null
    sleep 1.05
done
for ((i = 0; i < runs; i++)); do
    k=$((5000 + 2 * i))
    while [[ $(nattch "$k") != 0 ]]; do sleep 0.05; done
    "$bin/shmpeek" "$k" | awk '{ gsub(/[^0-9-]/, " ") } NF { print $NF }'
    ipcrm -M "$k"
done >"$work/alone"
spread() { sort -n | awk '{ v[NR] = $1; s += $1 } END { printf "min %d median %d max %d mean %.1f\n", v[1], v[int((NR + 1) / 2)], v[NR], s / NR }'; }
echo "final counters watched:   $(awk '{ print $2 }' "$work/table" | spread)"
echo "final counters unwatched: $(spread <"$work/alone")"
