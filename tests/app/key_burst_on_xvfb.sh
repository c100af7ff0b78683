#!/usr/bin/env bash
# Starts the recorder program on a virtual display with the project's file
# sound card, its capture file a FIFO fed in real time (a tone), records with
# F12, then presses F12 <presses> times 20 ms apart and F10 right after, as a
# person pressing fast does, through the X server. Fails when a box opened,
# a track is missing or the window did not stop; leaves the tracks in the
# folder for the caller to check. Runs inside xvfb-run.
#   key_burst_on_xvfb.sh <program> <alsa config> <folder> <presses>
set -euo pipefail
program=$1 config=$2 folder=$3 presses=$4
cd "$folder"
export PWD ALSA_CONFIG_PATH=$config XDG_CONFIG_HOME=$folder/config

. "$(dirname "$0")/xvfb_session.sh"

# Each open of the capture device opens the FIFO anew: the feeder waits for
# the next reader whenever one has gone.
mkfifo capture.raw
python3 -c '
import math, struct, time
chunk = b"".join(struct.pack("<hh", v, v) for v in
                 (int(16000 * math.sin(2 * math.pi * 441 * i / 44100)) for i in range(441)))
while True:
    with open("capture.raw", "wb", buffering=0) as fifo:
        due = time.monotonic()
        try:
            while True:
                fifo.write(chunk)
                due += 0.01
                time.sleep(max(0, due - time.monotonic()))
        except BrokenPipeError:
            pass
' 2>/dev/null &
feeder=$!

"$program" >program.log 2>&1 &
pid=$!
trap 'kill -TERM $pid $feeder 2>/dev/null || true' EXIT
main='^Norvane Audio Recorder $'  # the boxes' caption has no trailing space
wait_until "the window" window_up "$main"
xdotool windowfocus --sync "$(visible_window "$main")" 2>/dev/null
xdotool key F12
wait_until "the first track" test -s Track01.wav
# shellcheck disable=SC2046
xdotool key --delay 20 $(printf 'F12 %.0s' $(seq "$presses")) F10
last=$(printf 'Track%02d.wav' $((presses + 1)))
wait_until "the last track to be finished" finished "$last"
# What a key may still have started shows within a moment.
sleep 0.5
window_up '^Norvane Audio Recorder$' && fail "a box opened: $(xdotool search --onlyvisible --name '^Norvane Audio Recorder$' getwindowname)"
size=$(stat -c %s "$last")
sleep 0.2
[ "$(stat -c %s "$last")" = "$size" ] || fail "$last still grows after Stop"
[ ! -e "$(printf 'Track%02d.wav' $((presses + 2)))" ] || fail "a track more than F12 was pressed"
kill -TERM $pid
wait $pid
