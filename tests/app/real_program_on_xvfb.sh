#!/usr/bin/env bash
# Starts the recorder program as a new user would, on a virtual display with
# the project's file sound card, records one track with F12 and F10 sent as
# key presses, takes screenshots, and closes it with SIGTERM. Runs inside
# xvfb-run; the caller checks the files left in the folder.
#   real_program_on_xvfb.sh <program> <alsa config> <folder>
set -euo pipefail
program=$1 config=$2 folder=$3
cd "$folder"
export PWD ALSA_CONFIG_PATH=$config XDG_CONFIG_HOME=$folder/config
capture_bytes=$(stat -c %s capture.raw)

. "$(dirname "$0")/xvfb_session.sh"

"$program" >program.log 2>&1 &
pid=$!
wait_until "the window" window_up '^Norvane Audio Recorder $'
window=$(visible_window '^Norvane Audio Recorder $')
xdotool windowfocus --sync "$window" 2>/dev/null
shot idle
xdotool key F12
wait_until "the track to record" longer_than_source Track01.wav
live_shot recording
xdotool key F10
wait_until "the track to be finished" finished Track01.wav
kill -TERM $pid
wait $pid
