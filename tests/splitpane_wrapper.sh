#!/bin/sh
# Runs splitpane in a tmux pane and tells the test how it ended: its pid,
# its exit status and the terminal modes it left, then a wait-for signal.
# usage: splitpane_wrapper.sh DIR SOCKET tty|null PROGRAM
dir=$1 socket=$2 input=$3 program=$4
# Ctrl-C and Ctrl-\ reach the whole foreground group; survive them to
# report. A handler, unlike an ignore, is not passed on to the program.
trap : INT QUIT
if [ "$input" = null ]; then
    sh -c 'echo $$ > "$0/pid"; exec "$1" </dev/null' "$dir" "$program"
else
    sh -c 'echo $$ > "$0/pid"; exec "$1"' "$dir" "$program"
fi
echo $? > "$dir/status.new"
stty -a > "$dir/stty" 2>&1
mv "$dir/status.new" "$dir/status"
tmux -L "$socket" wait-for -S ended
exec sleep 300
