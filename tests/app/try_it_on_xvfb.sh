#!/usr/bin/env bash
# What the README's "Try it" promises, done from outside on a virtual display
# of a machine without a sound card: ./run.sh of a clone, started in an empty
# folder, says it uses the real-time file sound card and makes the sample
# album; F12, 3 s, F10 make a Track01.wav of about 3 s; Play, then Next,
# Previous and F10 while a track plays, each timed from the key to the sound
# card's file showing it (the playback file is made anew by each Play); with
# Auto Track On a recording of the album splits at its gaps. Prints what it
# measured and leaves shot-<n>-<step>.png in the folder. Runs inside xvfb-run.
#   try_it_on_xvfb.sh <clone> <empty folder>
set -euo pipefail
clone=$1 folder=$2
cd "$folder"
export XDG_CONFIG_HOME=$folder/config
. "$(dirname "$0")/xvfb_session.sh"

"$clone/run.sh" >run.log 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true' EXIT
wait_until "the main window" window_up '^Norvane Audio Recorder $'
main=$(visible_window '^Norvane Audio Recorder $')
echo "run.sh said: $(head -1 run.log)"
[ -s capture.raw ] || fail "no sample album"
shot idle

focus_main() { xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main"; }
key() { focus_main; xdotool key "$@"; }
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
now() { date +%s.%N; }
# xdotool itself may take a good part of a second to hand a key to a loaded
# X server: each command is timed from the key's send and from its return.
send() {
    sent=$(now)
    xdotool key "$1"
    delivered=$(now)
}
since_key() { echo "$(ms "$sent" "$1") ms after the key was sent, $(ms "$delivered" "$1") ms after xdotool returned"; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
seconds_of() { soxi -D "$1"; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }

# F12, 3 s, F10.
key F12
wait_until "Track01.wav" test -f Track01.wav
sleep 3
live_shot recording
key F10
wait_until "Track01.wav finished" finished Track01.wav
echo "Track01.wav: $(seconds_of Track01.wav) s after F12, 3 s, F10"
shot recorded

# Play (the row of the track is selected), then the commands while it plays.
# A command acts when the card's file is made anew (Next, Previous) or stops
# growing (F10).
grows() { local s; s=$(size playback.raw); sleep 0.05; [ "$(size playback.raw)" -gt "$s" ]; }
remade_since() { [ "$(size playback.raw)" -lt "$1" ]; }
key alt+i p
wait_until "playback" grows
sleep 1
# The Input menu opened first, so that the time is the command's: from its
# key to the card's file made anew.
timed_step() {
    local name=$1 item=$2 before at
    key alt+i
    wait_until "the Input menu" menu_up
    before=$(size playback.raw)
    send "$item"
    until remade_since "$before"; do sleep 0.002; done
    echo "$name during playback: the next Play began $(since_key "$(now)")"
    sleep 1
}
timed_step Next n
timed_step Previous r
live_shot playing
focus_main
send F10
last=$(size playback.raw) stopped=$delivered
deadline=$((SECONDS + 2))
while ((SECONDS < deadline)); do
    s=$(size playback.raw)
    if [ "$s" != "$last" ]; then last=$s stopped=$(now); fi
    sleep 0.002
done
echo "F10 during playback: the card was last given sound $(since_key "$stopped")"
shot stopped

# Auto Track On, then a recording of the album's first 40 s.
click 498 283
shot auto-on
key F12
wait_until "Track03.wav" test -f Track03.wav
live_shot split
key F10
wait_until "Track03.wav finished" finished Track03.wav
for t in Track0*.wav; do echo "$t: $(seconds_of "$t") s"; done
shot split-done
