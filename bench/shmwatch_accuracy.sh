#!/usr/bin/env bash
# How right shmwatch's trace is, against writers that log what really
# happened (bench/c/truth.c: bumprace's loop, storing with an atomic
# exchange). Over RUNS unlocked runs (default 20), each a shmwatch
# --until-done --trace over a zone of its own while the fixture runs:
# - stores whose over is right: of the 40 true stores of a run, those the
#   trace has (same pid, same value stored) with the same over;
# - reads whose value is right: of the 40 true reads, those the trace has
#   just before the matching store, with the same value;
# - each store's time error (and each read's), over the rows seen: an
#   inferred row's time is not its own. The trace counts from
#   shmwatch's start, the fixture on CLOCK_MONOTONIC, and nothing tells the
#   one from the other exactly: per run the two clocks are aligned by the
#   median of (trace time - true time) over the stores matched, so a delay
#   common to every store of the run does not count; the figure is each
#   store's error around that median;
# - the identity: the trace's sum of lost equals the summary line's lost,
#   and the true sum (over - read over the 40 true stores).
# The wrong rows are listed under the figures, with what they have in
# common. Runs in an IPC namespace of its own where it may, else on a key
# it checks is free; either way the zone goes on every way out.
# SHMWATCH_ACCURACY_KEEP=DIR keeps each run's files (truth, trace, log, and
# the looks shmwatch recorded, as the tests' fixtures hold them) in DIR.
# SHMWATCH_ACCURACY_SEED=S seeds run I's pauses with S + I instead of the
# clock, to compare two versions of shmwatch over the same runs.
# usage: bench/shmwatch_accuracy.sh [RUNS]
set -euo pipefail
# shellcheck source=bench/own_ipc.sh
. "$(dirname "$0")/own_ipc.sh" "$0" "$@"

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" shmwatch
runs=${1:-20}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/shmwatch_accuracy.sh [RUNS]" >&2; exit 1; }

key=4700
while ipcs -m | awk -v k="$(printf '0x%08x' "$key")" '$1 == k { found = 1 } END { exit !found }'; do
    key=$((key + 2))
done
watch=
cleanup() {
    if [[ -n $watch ]]; then kill "$watch" 2>/dev/null || true; fi
    if [[ -n ${SHMWATCH_ACCURACY_KEEP:-} ]]; then cp -r "$work"/run.* "$SHMWATCH_ACCURACY_KEEP"/ 2>/dev/null || true; fi
    ipcrm -M "$key" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/truth" "$root/bench/c/truth.c"

# poll_until DEADLINE_S CMD...: runs CMD every 10 ms until it succeeds.
poll_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.01
    done
}
has_output() { [[ -s $1 ]]; }
truth_done() { (($(cat "$1"/truth.* 2>/dev/null | wc -l) == 40)); }

# one_run I: the fixture under shmwatch; leaves run.I/ with the truth, the
# trace and shmwatch's log. The fixture seeds its pauses with the clock's
# second, as bumprace does: each run starts in a second of its own, or
# runs in one second would all pause alike.
seeded=-1
new_second() { ((EPOCHSECONDS != seeded)); }
one_run() {
    local dir=$work/run.$1
    mkdir "$dir"
    poll_until 2 new_second
    "$bin/shminit" "$key" >/dev/null
    SHMWATCH_LOOKS=${SHMWATCH_ACCURACY_KEEP:+$dir/looks} "$bin/shmwatch" --until-done --trace "$dir/trace.csv" "$key" >"$dir/log" &
    watch=$!
    poll_until 10 has_output "$dir/log" || { echo "run $1: shmwatch wrote nothing" >&2; exit 1; }
    "$work/truth" "$key" "$dir" ${SHMWATCH_ACCURACY_SEED:+$((SHMWATCH_ACCURACY_SEED + $1))}
    seeded=$EPOCHSECONDS
    wait "$watch" || { echo "run $1: shmwatch failed" >&2; exit 1; }
    watch=
    poll_until 30 truth_done "$dir" || { echo "run $1: the writers left no truth" >&2; exit 1; }
    ipcrm -M "$key"
}

# compare DIR: per true round, one line:
#   S|R matched right diff_us pause_s gap_us inferred first_ms true_over trace_over
# then "L trace_lost truth_lost rows inferred_rows".
compare() {
    {
        cat "$1"/truth.*
        echo "--"
        tail -n +2 "$1/trace.csv" | sort -t, -k1,1n
    } | awk '
    $0 == "--" { trace = 1; next }
    !trace {
        pid = $1; r = $2; k = pid SUBSEP ($3 + 1)
        occ[k]++; round[k, occ[k]] = pid SUBSEP r
        tread[pid, r] = $3; trns[pid, r] = $4 / 1000; tsns[pid, r] = $5 / 1000; tover[pid, r] = $6
        truth_lost += $6 - $3
        n++; spid[n] = pid; sround[n] = r; st[n] = $5 / 1000
        if (first == "" || $4 / 1000 < first) first = $4 / 1000
        next
    }
    {
        split($0, f, ","); rows++
        if (f[10] == "inferred") inferred++
        us = f[1] * 1000000; pid = f[5]
        if (f[6] == "read") { pend[pid] = f[7]; pendt[pid] = us; pendhow[pid] = f[10]; next }
        lost += f[9]
        k = pid SUBSEP f[7]
        seen[k]++
        if (!((k, seen[k]) in round)) { delete pend[pid]; next }
        pr = round[k, seen[k]]
        got[pr] = 1; gover[pr] = f[8]; gdiff[pr] = us - tsns[pr]; ghow[pr] = f[10]
        if (pid in pend) { rgot[pr] = pend[pid]; rdiff[pr] = pendt[pid] - trns[pr]; rhow[pr] = pendhow[pid] }
        delete pend[pid]
    }
    END {
        for (i = 1; i <= n; i++) {
            pr = spid[i] SUBSEP sround[i]
            gap = 1e12
            for (j = 1; j <= n; j++)
                if (j != i && (d = st[j] - st[i]) * (d < 0 ? -1 : 1) < gap) gap = d * (d < 0 ? -1 : 1)
            pause = tsns[pr] - trns[pr] > 500000 ? 1 : 0
            fm = (trns[pr] - first) / 1000
            printf "S %d %d %.1f %d %.1f %d %.3f %d %s\n", (pr in got), (pr in got) && gover[pr] == tover[pr], \
                gdiff[pr], pause, gap, ghow[pr] == "inferred", fm, tover[pr], (pr in got) ? gover[pr] : "-"
            printf "R %d %d %.1f %d %.1f %d %.3f %d %s\n", (pr in rgot), (pr in rgot) && rgot[pr] == tread[pr], \
                rdiff[pr], pause, gap, rhow[pr] == "inferred", fm, tread[pr], (pr in rgot) ? rgot[pr] : "-"
        }
        printf "L %d %d %d %d\n", lost, truth_lost, rows, inferred
    }'
}

# quantile FILE Q: the Q-quantile (0..1) of the numbers in FILE, one a line.
quantile() {
    sort -n "$1" | awk -v q="$2" '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit } i = int(q * (NR - 1)) + 1; print v[i] }'
}

echo "shmwatch --trace against the truth, $runs unlocked runs of 4 writers x 10 rounds:"
: >"$work/store_err"; : >"$work/read_err"; : >"$work/wrong"
identity=0 truth_identity=0 stores=0 over_right=0 reads_right=0 rows=0 inferred=0
# by the first round's true pause: 1 s (the writers found asleep) or 0 s
declare -A by_runs=([1]=0 [0]=0) by_over=([1]=0 [0]=0) by_reads=([1]=0 [0]=0)
for ((i = 1; i <= runs; i++)); do
    one_run "$i"
    compare "$work/run.$i" >"$work/cmp.$i"
    awk '$1 == "S" && $2 && !$7 { print $4 }' "$work/cmp.$i" >"$work/diffs"
    offset=$(quantile "$work/diffs" 0.5)
    [[ $offset == - ]] && offset=0
    awk -v o="$offset" -v sf="$work/store_err" -v rf="$work/read_err" \
        '($1 == "S" || $1 == "R") && $2 && !$7 { d = $4 - o; print (d < 0 ? -d : d) >> ($1 == "S" ? sf : rf) }' "$work/cmp.$i"
    awk -v run="$i" -v o="$offset" '($1 == "S" || $1 == "R") && !$3 { if ($2) $4 = sprintf("%.1f", $4 - o); print run, $0 }' \
        "$work/cmp.$i" >>"$work/wrong"
    read -r _ lost truth_lost r inf < <(grep '^L ' "$work/cmp.$i")
    summary=$(tail -n 1 "$work/run.$i/log")
    said=$(sed -n 's/.*(\(-\{0,1\}[0-9]*\) lost.*/\1/p' <<<"$summary")
    s_ok=$(awk '$1 == "S" && $3' "$work/cmp.$i" | wc -l)
    r_ok=$(awk '$1 == "R" && $3' "$work/cmp.$i" | wc -l)
    [[ $said == "$lost" ]] && identity=$((identity + 1))
    ((truth_lost == lost)) && truth_identity=$((truth_identity + 1))
    stores=$((stores + 40)) over_right=$((over_right + s_ok)) reads_right=$((reads_right + r_ok))
    long=$(cat "$work/run.$i"/truth.* | awk '$2 == 0 { d = $5 - $4; if (m == "" || d < m) m = d } END { print (m > 5e8) }')
    by_runs[$long]=$((by_runs[$long] + 1))
    by_over[$long]=$((by_over[$long] + s_ok)) by_reads[$long]=$((by_reads[$long] + r_ok))
    rows=$((rows + r)) inferred=$((inferred + inf))
    printf 'run %2d: over right %2d/40, read right %2d/40, lost: trace %3d, summary %3s, truth %3d, rows %3d (%d inferred)   %s\n' \
        "$i" "$s_ok" "$r_ok" "$lost" "$said" "$truth_lost" "$r" "$inf" "$summary"
done

pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d of %d (%.1f %%)", a, b, b ? 100 * a / b : 0 }'; }
echo
echo "stores whose over is right:   $(pct "$over_right" "$stores")"
echo "reads whose value is right:   $(pct "$reads_right" "$stores")"
echo "store time error (us):        median $(quantile "$work/store_err" 0.5), p90 $(quantile "$work/store_err" 0.9), max $(quantile "$work/store_err" 1) over the $(wc -l <"$work/store_err") stores found and seen (inferred ones have no time of their own)"
echo "read time error (us):         median $(quantile "$work/read_err" 0.5), p90 $(quantile "$work/read_err" 0.9) over the $(wc -l <"$work/read_err") reads found and seen"
echo "trace's sum of lost = summary's lost: $identity of $runs runs; = the true sum: $truth_identity of $runs runs"
for long in 1 0; do
    ((by_runs[$long])) || continue
    printf '  runs whose first round is a %s s pause (%d): over right %s, read right %s\n' "$long" "${by_runs[$long]}" \
        "$(pct "${by_over[$long]}" $((40 * by_runs[$long])))" "$(pct "${by_reads[$long]}" $((40 * by_runs[$long])))"
done
echo "rows: $rows, $(pct "$inferred" "$rows" | sed 's/.*(/(/') inferred"
echo
echo "what the wrong rows have in common (a row can be in several):"
awk '{ n[$2]++
       if (!$3) miss[$2]++
       if ($8) inf[$2]++
       if ($9 < 5) early[$2]++
       if ($7 < 20) close20[$2]++
       else if ($7 < 100) close100[$2]++
       if (!$6) zero[$2]++ }
     END { for (t in n)
         printf "  %s: %d wrong; not in the trace %d, inferred %d, in the first 5 ms %d, another store within 20 us %d (20-100 us %d), in a 0 s round %d\n",
             t == "S" ? "stores" : "reads", n[t], miss[t], inf[t], early[t], close20[t], close100[t], zero[t] }' "$work/wrong"
echo "  (fields: run S|R found right error_us pause_s gap_us inferred first_ms true trace; gap: to the nearest other true store)"
head -n 12 "$work/wrong" | sed 's/^/    /'
