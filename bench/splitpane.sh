#!/usr/bin/env bash
# splitpane against less on a short file, side by side in 80x24 terminals:
# peak memory (VmHWM) after a few keys, and what each costs while it waits
# for a key (CPU ticks and context switches over an idle spell).
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh" splitpane
idle=${IDLE:-5}
# Nothing lands in the caller's directory or home: less keeps no history.
export LC_ALL=C TERM=${TERM:-xterm} LESSHISTFILE=-
printf 'line %s\n' 1 2 3 4 5 >"$work/short.txt"

# Starts the rest in a window named $1 and prints the program's pid.
start() {
    local name=$1; shift
    # shellcheck disable=SC2016 # the window's shell expands them
    tm new-window -d -c "$work" -n "$name" sh -c 'echo $$ >"$0"; exec "$@"' "$work/$name.pid" "$@"
    for _ in $(seq 100); do [[ -s $work/$name.pid ]] && break; sleep 0.05; done
    cat "$work/$name.pid"
}
field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
switches() { echo $(($(field "$1" voluntary_ctxt_switches) + $(field "$1" nonvoluntary_ctxt_switches))); }

tm new-session -d -c "$work" -x 80 -y 24 -s bench
sp=$(start splitpane "$bin/splitpane")
ls=$(start less less "$work/short.txt")
sleep 0.5
tm send-keys -t bench:splitpane a B 1 Enter
tm send-keys -t bench:less j k
sleep 0.5

t_sp=$(ticks "$sp"); c_sp=$(switches "$sp"); t_ls=$(ticks "$ls"); c_ls=$(switches "$ls")
sleep "$idle"
printf '%-10s %12s %12s %22s\n' program 'VmHWM (kB)' 'VmRSS (kB)' "idle ${idle}s: ticks/switches"
printf '%-10s %12s %12s %22s\n' splitpane "$(field "$sp" VmHWM)" "$(field "$sp" VmRSS)" \
    "$(($(ticks "$sp") - t_sp))/$(($(switches "$sp") - c_sp))"
printf '%-10s %12s %12s %22s\n' less "$(field "$ls" VmHWM)" "$(field "$ls" VmRSS)" \
    "$(($(ticks "$ls") - t_ls))/$(($(switches "$ls") - c_ls))"
