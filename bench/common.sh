# shellcheck shell=bash
# Sourced by the benchmarks: root and bin, the programs built when PROGRAM
# is missing, a scratch directory work, and a tmux server of the
# benchmark's own on a socket in it (tm); both go on every way out.
# usage: . bench/common.sh PROGRAM
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$root/build/bin
[[ -x $bin/$1 ]] || (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default >/dev/null)
work=$(mktemp -d)
sock=$work/tmux
tm() { tmux -S "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
