#!/usr/bin/env bash
# A new user's session with the recorder program, driven from outside with
# xdotool on a virtual display, over the project's file sound card: choose an
# output folder with File > Destination (a new folder made with Create
# folder), record three tracks with F12 and F10, rename the second from the
# grid, play it, step with Next and Previous (wrapping at both ends) and play
# each, close with File > Exit, start again and close again. Every step waits
# for what it is about (a window, a file, a finished track, a settled screen)
# and never for a fixed time. Leaves in the folder: shot-<n>-<step>.png after
# each step, play-<n>.txt (what the sound card was given by each Play, see
# play_expecting), and the log file and settings of both runs (log-1.txt,
# log-2.txt; config/). Runs inside xvfb-run; the caller checks what is left.
#   new_user_session_on_xvfb.sh <program> <alsa config> <folder>
set -euo pipefail
program=$1 config=$2 folder=$3
cd "$folder"
export PWD ALSA_CONFIG_PATH=$config XDG_CONFIG_HOME=$folder/config
album=$folder/album
capture_bytes=$(stat -c %s capture.raw)

. "$(dirname "$0")/xvfb_session.sh"


focus_main() { xdotool windowfocus --sync "$main" 2>/dev/null || xdotool windowfocus "$main"; }
key() { focus_main; xdotool key "$@"; }
# A click at a point of the main window's client area.
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }

# File is the first menu of the bar; its items are New, Destination, Exit.
file_menu_item() {
    focus_main
    click 18 8
    wait_until "the File menu" menu_up
    local downs
    downs=$(printf 'Down %.0s' $(seq "$1"))
    # shellcheck disable=SC2086
    xdotool key $downs Return
}

# Input > an item by its mnemonic (p: Play, n: Next, r: Previous).
input_menu() {
    key alt+i
    wait_until "the Input menu" menu_up
    xdotool key "$1"
    wait_until "the Input menu to close" menu_gone
}

plays=0
has_bytes() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ]; }
# Play the selected row, which must be `track`: waits until the sound card has
# been given as many bytes as the track holds samples, and notes in
# play-<n>.txt the track, the MD5 sum of those bytes and how many bytes that
# are not zero followed them.
play_expecting() {
    local track=$1 bytes
    bytes=$(($(sox --i -s "$album/$track") * 4))
    rm -f playback.raw
    input_menu p
    wait_until "playback of $track" has_bytes playback.raw "$bytes"
    shot "play-$track"
    plays=$((plays + 1))
    {
        echo "$track"
        head -c "$bytes" playback.raw | md5sum | cut -d' ' -f1
        tail -c +$((bytes + 1)) playback.raw | tr -d '\0' | wc -c
    } >"play-$plays.txt"
}

start_program() {
    "$program" >>program.log 2>&1 &
    pid=$!
    wait_until "the window" window_up '^Norvane Audio Recorder $'
    main=$(visible_window '^Norvane Audio Recorder $')
    focus_main
    shot "$1"
}

close_program() {
    file_menu_item 3
    wait "$pid" || fail "the program ended with status $?"
}

# ---- the first run ----------------------------------------------------------------

start_program started

# File > Destination: a new folder typed into the path, made with Create
# folder, and confirmed with OK.
file_menu_item 2
wait_until "the output-folder dialog" window_up '^Output Folder$'
dialog=$(visible_window '^Output Folder$')
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool mousemove --window "$dialog" 100 26 click 1 key ctrl+a type "$album"
shot destination-typed
xdotool mousemove --window "$dialog" 360 47 click 1
wait_until "the new folder" test -d "$album"
shot destination-created
xdotool mousemove --window "$dialog" 360 143 click 1
wait_until "the dialog to close" window_gone '^Output Folder$'
shot destination-chosen

# Three tracks: F12, F12 (the split), F12, then F10.
recording_shots=()
for n in 1 2 3; do
    key F12
    wait_until "Track0$n.wav to record" longer_than_source "$album/Track0$n.wav"
    [ "$n" -eq 1 ] || wait_until "Track0$((n - 1)).wav to be finished" finished "$album/Track0$((n - 1)).wav"
    # Taken beside the recording, not before the next key: the unpaced file
    # device fills the track at hundreds of megabytes a second meanwhile.
    live_shot_beside "recording-$n"
    recording_shots+=($!)
done
key F10
wait "${recording_shots[@]}"
wait_until "Track03.wav to be finished" finished "$album/Track03.wav"
shot stopped

# A press on the second row opens the track-name editor over it.
click 200 66
wait_until "the track-name editor" window_up '^Edit Track Name$'
editor=$(visible_window '^Edit Track Name$')
xdotool windowfocus --sync "$editor" 2>/dev/null || true
xdotool key ctrl+a type mysong
shot renaming
xdotool key Return
wait_until "the track renamed" test -f "$album/MYSONG.WAV"
wait_until "the editor to close" window_gone '^Edit Track Name$'
shot renamed

# Play the renamed track, then step: Next to row 3, Next wraps to row 1,
# Previous wraps back to row 3, each played.
play_expecting MYSONG.WAV
input_menu n
shot next-3
play_expecting Track03.wav
input_menu n
shot next-wraps-to-1
play_expecting Track01.wav
input_menu r
shot previous-wraps-to-3
play_expecting Track03.wav

close_program
cp norvane_audio_recorer.log log-1.txt

# ---- the second run: the folder and the settings come back ----------------------------

start_program started-again
close_program
cp norvane_audio_recorer.log log-2.txt
