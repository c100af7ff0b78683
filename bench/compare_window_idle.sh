#!/usr/bin/env bash
# The recorder window idle with its level meters running, on a real-time ALSA
# source, against arecord -V stereo (which meters too) on the same source with
# matched transfers: the share of a processor core each process takes over
# SECONDS, in rounds in alternating order. The source is the file plugin
# reading a FIFO that ffmpeg fills at the pace of the audio (-re, a 440 Hz
# tone, CD quality) in writes of 512 frames. The plugin counts a short read
# as a whole one, so the pace holds only for readers of 512 frames at a
# time: the monitoring input's records of 2048 bytes, and arecord with
# --period-size=512. The window is started as a user starts it on a virtual
# display, records a few seconds (F12, F10), which starts the monitoring
# input that feeds the meters, and is then measured; arecord is measured
# once it has run as long. Both figures are read from /proc (user + system of
# every thread) over the same span. Checked for every run: what the plugin
# delivered over the span (it writes a copy) is what a real-time source gives
# (within 5 %).
#
# OTHER_BUILD, a second build (say, of an earlier commit), is measured in the
# same rounds.
#
#     bench/compare_window_idle.sh [BUILD_DIR] [SECONDS] [PAIRS] [OTHER_BUILD]
# Needs xvfb-run, xdotool, arecord, ffmpeg and sox.
set -euo pipefail

program=$(cd "${1:-build}" && pwd)/app/NorvaneAudioRecorder
seconds=${2:-60}
pairs=${3:-3}
other=${4:+$(cd "$4" && pwd)/app/NorvaneAudioRecorder}
. "$(dirname "$0")/compare_helpers.sh"
built "$program" ${other:+"$other"}
needs xvfb-run xdotool arecord ffmpeg sox
make_work
mkfifo "$work/live.raw"
# The source: each reader that opens the FIFO gets a tone at the audio's pace
# from a new ffmpeg, which ends when the reader closes it.
setsid bash -c 'while :; do
    ffmpeg -v quiet -nostdin -re -f lavfi -i sine=frequency=440:sample_rate=44100:samples_per_frame=512 -ac 2 \
        -flush_packets 1 -f s16le - >"$1" || true
done' sh "$work/live.raw" &
source_group=$!
trap 'kill -TERM -- -$source_group 2>/dev/null; rm -rf "$work"' EXIT
# The device list needs an input with a hint; whichever of the two the window
# opens reads the FIFO, and one at a time.
use_alsa_config "$(alsa_file_pcm default "$work/delivered.raw" "" "$work/live.raw")
$(alsa_file_pcm nvsource "$work/delivered.raw" "Bench source|IOIDInput" "$work/live.raw")"

compares "the share of a core taken over $seconds s on a real-time ALSA source: the recorder window idle" \
    "with its meters ($program${other:+ and $other}) against arecord -f cd --period-size=512 -V stereo and without" \
    "-V, $pairs rounds"

hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# check_paced WHO BYTES SECONDS: BYTES of audio came in SECONDS at the audio's pace.
check_paced() {
    local expected
    expected=$(awk -v s="$3" 'BEGIN { printf "%d", s * 176400 }')
    if awk -v b="$2" -v e="$expected" 'BEGIN { exit !(b > 0.95 * e && b < 1.05 * e) }'; then
        check_verdict "$1" OK
    else
        check_verdict "$1" "$2 bytes of audio in $3 s, where a real-time source gives $expected"
    fi
}

# One run of the window inside xvfb-run: prints "ticks delivered_bytes" over
# the span measured.
cat >"$work/window.sh" <<'SCRIPT'
set -eu
program=$1 seconds=$2 work=$3
cd "$work"
rm -f Track01.wav
export XDG_CONFIG_HOME=$work/config
"$program" >/dev/null 2>&1 &
pid=$!
until window=$(xdotool search --onlyvisible --name "Norvane Audio Recorder" 2>/dev/null | head -1) && [ -n "$window" ]; do
    sleep 0.01
done
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key F12
until [ -f Track01.wav ]; do sleep 0.01; done
sleep 3
xdotool key F10
sleep 2
before=$(awk '{ print $14 + $15 }' /proc/$pid/stat)
delivered=$(stat -c %s delivered.raw)
sleep "$seconds"
after=$(awk '{ print $14 + $15 }' /proc/$pid/stat)
delivered=$(($(stat -c %s delivered.raw) - delivered))
kill -TERM $pid
wait $pid || true
echo "$((after - before)) $delivered"
SCRIPT

window_run() {  # WHO PROGRAM
    local figures
    figures=$(xvfb-run -a -s "-screen 0 800x600x24" sh "$work/window.sh" "$2" "$seconds" "$work" 2>"$work/window.err" | tail -1) || { cat "$work/window.err" >&2; exit 1; }
    echo "$figures" | awk -v hz="$hz" -v s="$seconds" '{ printf "%.3f\n", 100 * $1 / hz / s }' >"$work/time"
    read -r _ bytes <<<"$figures"
    check_paced "$1 in round $pair_round" "$bytes" "$seconds"
}
arecord_run() {  # WHO ARECORD_OPTIONS...
    local who=$1 pid before after delivered
    shift
    arecord -q -D default -f cd --period-size=512 "$@" /dev/null 2>/dev/null &
    pid=$!
    sleep 5.5
    before=$(ticks "$pid")
    delivered=$(stat -c %s "$work/delivered.raw")
    sleep "$seconds"
    after=$(ticks "$pid")
    delivered=$(($(stat -c %s "$work/delivered.raw") - delivered))
    kill -TERM "$pid"
    wait "$pid" || true
    awk -v a="$before" -v b="$after" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f\n", 100 * (b - a) / hz / s }' >"$work/time"
    check_paced "$who in round $pair_round" "$delivered" "$seconds"
}
run_window() { window_run window "$program"; }
run_other() { window_run "other window" "$other"; }
run_arecord_meters() { arecord_run "arecord -V stereo" -V stereo; }
run_arecord() { arecord_run arecord; }

paired "$pairs" window ${other:+other} arecord_meters arecord
for side in window ${other:+other}; do
    for peer in arecord_meters arecord; do say_ratio "share of a core" "$side" "$peer" "%"; done
done
checks_summary
