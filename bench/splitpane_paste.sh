#!/usr/bin/env bash
# A 1 MB paste of base64 lines into splitpane and into vim in paste mode,
# side by side in one tmux server at 80x24: the wall time until the paste
# is fully shown, the CPU time of each program and of the tmux server
# meanwhile, and how soon a Ctrl-C queued right behind a second paste ends
# splitpane. RUNS sets the number of rounds (default 3).
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" splitpane
vim=$(command -v vim) || { echo "splitpane_paste.sh: vim is needed" >&2; exit 1; }
runs=${RUNS:-3}
# Whatever the programs write (vim its swap file) stays in $work.
export LC_ALL=C
mark=ZZ-FIN-ZZ # no base64 line holds a '-'

head -c 740000 /dev/urandom | base64 -w 76 >"$work/paste.txt"
echo "$mark" >>"$work/paste.txt"
size=$(wc -c <"$work/paste.txt")

# CPU time of a process in nanoseconds.
cpu() {
    local ns _
    if read -r ns _ 2>/dev/null <"/proc/$1/schedstat"; then
        echo "$ns"
    else
        awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.0f\n", ($12 + $13) * 1e9 / hz }' "/proc/$1/stat"
    fi
}
now() { echo "${EPOCHREALTIME/./}"; } # microseconds
alive() { [[ -r /proc/$1/stat ]] && [[ $(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null) != Z ]]; }
screen_has() { tm capture-pane -p -t "bench:$1" | grep -qF -- "$2"; }
# Waits up to 120 s for the screen of window $1 to show $2.
until_shown() {
    local end=$((SECONDS + 120))
    until screen_has "$1" "$2"; do
        ((SECONDS < end)) || { echo "splitpane_paste.sh: $1 never showed $2" >&2; exit 1; }
        sleep 0.02
    done
}
# Starts window $1 running the rest; prints the program's pid.
start() {
    local name=$1
    shift
    rm -f "$work/$name.pid"
    # shellcheck disable=SC2016 # the window's shell expands them
    tm new-window -d -c "$work" -n "$name" sh -c 'echo $$ >"$0"; exec "$@"' "$work/$name.pid" "$@"
    for _ in $(seq 200); do [[ -s $work/$name.pid ]] && break; sleep 0.02; done
    cat "$work/$name.pid"
}
# Pastes into window $1 (program pid $2) and prints "wall cpu server-cpu",
# in microseconds, until the paste is fully shown.
measure() {
    local c0 s0 t0 t1
    c0=$(cpu "$2") s0=$(cpu "$server") t0=$(now)
    tm paste-buffer -b big -t "bench:$1"
    until_shown "$1" "$mark"
    t1=$(now)
    echo "$((t1 - t0)) $((($(cpu "$2") - c0) / 1000)) $((($(cpu "$server") - s0) / 1000))"
}

tm new-session -d -c "$work" -s bench -x 80 -y 24 -n idle sleep 86400
server=$(tm display-message -p '#{pid}')
tm load-buffer -b big "$work/paste.txt"

printf 'paste: %d bytes, %d lines; figures in seconds\n' "$size" "$(wc -l <"$work/paste.txt")"
printf '%-4s %-10s %10s %10s %12s %14s\n' run program shown cpu 'tmux cpu' 'Ctrl-C ends'
for run in $(seq "$runs"); do
    sp=$(start splitpane "$bin/splitpane")
    until_shown splitpane RECEPTION
    read -r sp_wall sp_cpu sp_srv < <(measure splitpane "$sp")
    # A second paste with a Ctrl-C right behind it.
    tm paste-buffer -b big -t bench:splitpane
    tm send-keys -t bench:splitpane C-c
    t0=$(now)
    end=$((SECONDS + 60))
    while alive "$sp"; do
        ((SECONDS < end)) || { echo "splitpane_paste.sh: Ctrl-C did not end splitpane" >&2; exit 1; }
        sleep 0.002
    done
    sp_int=$(($(now) - t0))

    vi=$(start vim "$vim" -u NONE -N -i NONE)
    until_shown vim '~'
    tm send-keys -t bench:vim ':set paste' Enter i
    until_shown vim 'INSERT'
    read -r vi_wall vi_cpu vi_srv < <(measure vim "$vi")
    tm kill-window -t bench:vim

    awk -v r="$run" -v a="$sp_wall" -v b="$sp_cpu" -v c="$sp_srv" -v d="$sp_int" \
        -v e="$vi_wall" -v f="$vi_cpu" -v g="$vi_srv" 'BEGIN {
        printf "%-4s %-10s %10.3f %10.3f %12.3f %14.3f\n", r, "splitpane", a / 1e6, b / 1e6, c / 1e6, d / 1e6
        printf "%-4s %-10s %10.3f %10.3f %12.3f %14s\n", r, "vim", e / 1e6, f / 1e6, g / 1e6, "-"
        printf "%-4s %-10s %10.1fx\n", r, "ratio", e / a }'
done
