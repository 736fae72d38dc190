#!/usr/bin/env bash
# shmwatch -- COMMAND, which follows the writers it starts:
# - exactness: RUNS runs (default 20) of the truth fixture (bench/c/truth.c:
#   bumprace's loop, each writer logging what it read and what its store
#   overwrote) under shmwatch --trace -- truth; of the true reads and
#   stores, those whose row (the writer's k-th read, its k-th store) has
#   the true value and over; the goal is all of them; beside them the
#   observer's figures over as many runs watched from /proc;
# - the race unchanged: PAIRS pairs (default 20), each a bumprace left alone
#   and one under shmwatch --, started in the same clock second (so that
#   they draw the same pauses): the means of their final counters, and the
#   pairs that end on the same value;
# - the cost: shmwatch's CPU time over a followed run as a share of one
#   core, and beside it the observer's over the same run watched from /proc.
# Runs in an IPC namespace of its own where it may, else on keys it checks
# are free; the zones go on every way out.
# usage: bench/shmwatch_follow.sh [RUNS [PAIRS]]
set -euo pipefail
# shellcheck source=bench/own_ipc.sh
. "$(dirname "$0")/own_ipc.sh" "$0" "$@"

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" shmwatch
runs=${1:-20}
pairs=${2:-20}
[[ $runs =~ ^[0-9]+$ && $pairs =~ ^[0-9]+$ ]] || { echo "usage: bench/shmwatch_follow.sh [RUNS [PAIRS]]" >&2; exit 1; }

in_use() { ipcs -m | awk -v k="$(printf '0x%08x' "$1")" '$1 == k { found = 1 } END { exit !found }'; }
key=4800
while in_use "$key" || in_use $((key + 2)); do key=$((key + 4)); done
alone=$((key + 2))
cleanup() {
    ipcrm -M "$key" 2>/dev/null || true
    ipcrm -M "$alone" 2>/dev/null || true
    tm kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/truth" "$root/bench/c/truth.c"

nattch() { ipcs -m | awk -v k="$(printf '0x%08x' "$1")" '$1 == k { print $6 }'; }
# gone KEY: polls until nobody but the caller has the zone attached.
gone() {
    local deadline=$((SECONDS + 30))
    until [[ $(nattch "$1") == 0 ]]; do
        ((SECONDS < deadline)) || { echo "writers of $1 still attached" >&2; exit 1; }
        sleep 0.01
    done
}
truth_done() { (($(cat "$1"/truth.* 2>/dev/null | wc -l) == 40)); }
peek() { "$bin/shmpeek" "$1" | awk '{ gsub(/[^0-9-]/, " ") } NF { print $NF }'; }
new_second() {
    local s=$EPOCHSECONDS
    while ((EPOCHSECONDS == s)); do sleep 0.005; done
}

# compare DIR: "reads_right stores_right rows exact_rows" of one run, each
# writer's k-th read and k-th store in the trace against its k-th round.
compare() {
    {
        cat "$1"/truth.*
        echo "--"
        tail -n +2 "$1/trace.csv"
    } | awk '
    $0 == "--" { trace = 1; next }
    !trace { read[$1, $2] = $3; over[$1, $2] = $6; next }
    {
        split($0, f, ","); rows++
        if (f[10] == "exact") exact++
        pid = f[5]
        if (f[6] == "read") { k = nr[pid]++; if ((pid, k) in read && read[pid, k] == f[7]) reads++ }
        else { k = ns[pid]++; if ((pid, k) in read && read[pid, k] + 1 == f[7] && over[pid, k] == f[8]) stores++ }
    }
    END { printf "%d %d %d %d\n", reads, stores, rows, exact }'
}

if ((runs > 0)); then
    echo "exactness: $runs runs of the truth fixture under shmwatch --, 4 writers x 10 rounds each:"
    tr=0 ts=0 total=0 nrows=0 nexact=0
    for ((i = 1; i <= runs; i++)); do
        dir=$work/run.$i
        mkdir "$dir"
        new_second # each run its own pauses
        "$bin/shminit" "$key" >/dev/null
        "$bin/shmwatch" --trace "$dir/trace.csv" -- "$work/truth" "$key" "$dir" >"$dir/log" 2>&1
        deadline=$((SECONDS + 30))
        until truth_done "$dir"; do
            ((SECONDS < deadline)) || { echo "run $i: the writers left no truth" >&2; exit 1; }
            sleep 0.01
        done
        read -r r s n e < <(compare "$dir")
        tr=$((tr + r)) ts=$((ts + s)) total=$((total + 40)) nrows=$((nrows + n)) nexact=$((nexact + e))
        printf 'run %2d: reads right %2d/40, stores right (value and over) %2d/40, rows %d (%d exact)\n' "$i" "$r" "$s" "$n" "$e"
        ipcrm -M "$key"
    done
    pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d of %d (%.1f %%)", a, b, b ? 100 * a / b : 0 }'; }
    echo "reads right:  $(pct "$tr" "$total")"
    echo "stores right: $(pct "$ts" "$total")"
    echo "rows exact:   $(pct "$nexact" "$nrows")"
    echo
    # The observer over as many runs of the same writers watched from
    # /proc, its own bench's figures put beside these.
    observed=$("$root/bench/shmwatch_accuracy.sh" "$runs")
    figure() { sed -n "s/^$1: *\(.*\)$/\1/p" <<<"$observed"; }
    echo "beside the observer ($runs runs of the same writers, from /proc: bench/shmwatch_accuracy.sh):"
    printf '  %-24s %-28s %s\n' "" "followed (exact)" "observed (seen, inferred)" \
        "reads right" "$(pct "$tr" "$total")" "$(figure 'reads whose value is right')" \
        "stores' over right" "$(pct "$ts" "$total")" "$(figure 'stores whose over is right')"
    echo
fi

if ((pairs > 0)); then
    echo "the race unchanged: $pairs pairs started in the same second, one alone, one under shmwatch --:"
    : >"$work/pairs"
    for ((i = 1; i <= pairs; i++)); do
        "$bin/shminit" "$key" >/dev/null
        "$bin/shminit" "$alone" >/dev/null
        new_second
        "$bin/bumprace" "$alone" >/dev/null &
        "$bin/shmwatch" -- "$bin/bumprace" "$key" >/dev/null 2>&1 &
        wait
        gone "$alone"
        gone "$key"
        printf '%d %d\n' "$(peek "$alone")" "$(peek "$key")" | tee -a "$work/pairs" | sed "s/^/pair $i: alone, followed: /"
        ipcrm -M "$key"
        ipcrm -M "$alone"
    done
    awk '{ a += $1; f += $2; if ($1 == $2) same++ }
         END { printf "means: alone %.2f, followed %.2f; pairs ending equal: %d of %d\n", a / NR, f / NR, same, NR }' "$work/pairs"
    echo
fi

# cost NAME: shmwatch's wall and CPU time (from the file NAME.time).
cost() {
    awk -v n="$1" '{ printf "%-34s wall %6.2f s   cpu %5.3f s   %5.2f %% of one core\n", n, $1, $2 + $3, ($2 + $3) / $1 * 100 }' "$work/$1.time"
}
echo "cost (shmwatch's CPU time over a whole run of 4 writers):"
for prog in bumprace bumplock; do
    "$bin/shminit" "$key" >/dev/null
    (TIMEFORMAT='%R %U %S'; time "$bin/shmwatch" -- "$bin/$prog" "$key" >/dev/null 2>&1) 2>"$work/followed-$prog.time"
    cost "followed-$prog"
    ipcrm -M "$key"
    ipcrm -S $((key + 1)) 2>/dev/null || true
    "$bin/shminit" "$key" >/dev/null
    (TIMEFORMAT='%R %U %S'; time "$bin/shmwatch" --until-done "$key" >"$work/log" 2>&1) 2>"$work/observed-$prog.time" &
    watch=$!
    until [[ -s $work/log ]]; do sleep 0.01; done
    "$bin/$prog" "$key" >/dev/null
    wait "$watch"
    cost "observed-$prog"
    ipcrm -M "$key"
    ipcrm -S $((key + 1)) 2>/dev/null || true
done
