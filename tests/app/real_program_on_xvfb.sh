#!/usr/bin/env bash
# Starts the recorder program as a new user would, on a virtual display with
# the project's file sound card, records one track with F12 and F10 sent as
# key presses, takes screenshots, and closes it with SIGTERM. Runs inside
# xvfb-run; the caller checks the files left in the folder.
#   real_program_on_xvfb.sh <program> <alsa config> <folder>
set -euo pipefail
program=$1 config=$2 folder=$3
cd "$folder"
export ALSA_CONFIG_PATH=$config XDG_CONFIG_HOME=$folder/config
"$program" >program.log 2>&1 &
pid=$!
window=
for _ in $(seq 200); do
    window=$(xdotool search --name "Norvane Audio Recorder" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.05
done
[ -n "$window" ] || { echo "the window did not open"; kill $pid; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null
sleep 0.5  # the first paint
import -window root shot-idle.png
capture_bytes=$(stat -c %s capture.raw)
xdotool key F12
# The file devices are unpaced: the track holds the source once it is longer.
for _ in $(seq 3000); do  # a bound for a loaded machine
    [ -f Track01.wav ] && [ "$(stat -c %s Track01.wav)" -gt $((capture_bytes + 4096)) ] && break
    sleep 0.01
done
import -window root shot-recording.png
xdotool key F10
sleep 0.2
kill -TERM $pid
wait $pid
