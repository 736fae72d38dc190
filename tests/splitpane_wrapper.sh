#!/bin/sh
# Runs splitpane in a tmux pane and tells the test how it went: its own
# pid and the program's, the terminal modes before, the program's exit
# status and the modes it left behind.
# usage: splitpane_wrapper.sh DIR SETUP COMMAND [ARG...]
#   SETUP: tty, stdin-null, stdout-file, output-file, hup-ignored or
#   erase-ctrl-h
dir=$1 setup=$2
shift 2
echo $$ > "$dir/wrapper"
# Ctrl-C and Ctrl-\ reach the whole foreground group, a hang-up too;
# survive them to report. A handler, unlike an ignore, is not passed on.
trap : INT QUIT HUP
[ "$setup" = erase-ctrl-h ] && stty erase '^H'
stty -a > "$dir/stty.before" 2>&1
case $setup in
stdin-null) sh -c 'echo $$ > "$0/pid"; exec "$@" </dev/null' "$dir" "$@" ;;
stdout-file) sh -c 'echo $$ > "$0/pid"; exec "$@" >"$0/out"' "$dir" "$@" ;;
output-file) sh -c 'echo $$ > "$0/pid"; exec "$@" >"$0/out" 2>&1' "$dir" "$@" ;;
hup-ignored) sh -c 'trap "" HUP; echo $$ > "$0/pid"; exec "$@"' "$dir" "$@" ;;
*) sh -c 'echo $$ > "$0/pid"; exec "$@"' "$dir" "$@" ;;
esac
echo $? > "$dir/status.new"
stty -a > "$dir/stty" 2>&1
mv "$dir/status.new" "$dir/status"
# Keep the pane, and what the program left on it, for the test to see;
# once the terminal is gone there is nothing to keep.
[ -t 1 ] && exec sleep 300
exit 0
