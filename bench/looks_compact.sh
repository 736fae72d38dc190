#!/usr/bin/env bash
# Shortens a notebook of looks (shmwatch's SHMWATCH_LOOKS) to what the
# rules can tell apart: a look that saw nothing new (the same times
# scheduled, state and counter as that writer's look before, not running)
# is dropped when the next look at the same writer is another such, and
# every line between them is one too, with the same counter. What such a
# look sets (the time of the writer's last look, the counter at the
# zone's last look) the next one sets again before any rule reads it.
# usage: bench/looks_compact.sh IN > OUT
set -euo pipefail
[[ $# == 1 && -r $1 ]] || { echo "usage: bench/looks_compact.sh IN > OUT" >&2; exit 1; }
# Pass 1 marks the lines to drop; pass 2 prints the others.
awk '
NR == FNR {
    if ($1 != "L") { epoch++; next }
    pid = $4; state = ""
    for (i = 6; i <= NF; i++) state = state " " $i
    if ($5 != counter) epoch++
    counter = $5
    same = (pid in prev) && prev[pid] == state && pcount[pid] == $5 && $7 != 3
    prev[pid] = state; pcount[pid] = $5
    if (!same) { epoch++; delete cand[pid]; next }
    if ((pid in cand) && cepoch[pid] == epoch) drop[cand[pid]] = 1
    cand[pid] = FNR; cepoch[pid] = epoch
    next
}
!(FNR in drop)
' "$1" "$1"
