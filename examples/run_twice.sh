#!/usr/bin/env bash
# Runs an example twice against one virtual reader on a pseudo-terminal, which keeps its tags'
# state from the first run to the second.  run_twice.sh UHF_SIM EXAMPLE
set -euo pipefail
sim=$1 example=$2
fifo=$(mktemp -u)
mkfifo "$fifo"
"$sim" --pty >"$fifo" &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$fifo"' EXIT
read -r path <"$fifo"
"$example" "$path"
"$example" "$path"
