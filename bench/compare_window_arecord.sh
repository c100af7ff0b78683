#!/usr/bin/env bash
# The recorder window, started as a user starts it on a virtual display, beside
# arecord, both recording the same unpaced ALSA source (the file plugin over a
# null PCM, reading random CD-quality audio) into $TMPDIR (TMPDIR=/dev/shm
# records onto a tmpfs), in rounds in alternating order: the CPU time (user +
# system) per second of audio recorded, against arecord -f cd with matched
# periods and against arecord -V stereo (which meters, as the window does).
# The window's CPU time and its file's size are read at the same moment,
# just before F10 is sent (after it, the monitoring input goes on reading the
# unpaced source as fast as it can); its figure is the CPU time of the whole
# process from its start to then, and, as a second figure, net of its
# start-up: from F12 to then. arecord's is its whole process's. Also the time
# from the window's start to its window on the screen, and its resident
# memory before and after the recording. Every run's file must hold the source (the window's past its end,
# while F10 is on its way, whatever the device gave).
#
# OTHER_BUILD, a second build (say, of an earlier commit), is measured in the
# same rounds.
#
#     bench/compare_window_arecord.sh [BUILD_DIR] [MINUTES] [PAIRS] [OTHER_BUILD]
# Needs xvfb-run, xdotool, arecord and sox.
set -euo pipefail

program=$(cd "${1:-build}" && pwd)/app/NorvaneAudioRecorder
minutes=${2:-10}
pairs=${3:-3}
other=${4:+$(cd "$4" && pwd)/app/NorvaneAudioRecorder}
. "$(dirname "$0")/compare_helpers.sh"
built "$program" ${other:+"$other"}
needs xvfb-run xdotool arecord sox
make_work
seconds=$((minutes * 60))
bytes=$((seconds * 176400))
head -c $bytes /dev/urandom >"$work/source.raw"
use_alsa_source

compares "CPU time per second of audio recorded from an unpaced ALSA file source into a wave file on" \
    "$(file_system "$work"): the recorder window ($program${other:+ and $other}), from its start to F10, against the" \
    "whole processes of arecord -f cd --period-size=2024 and of arecord -f cd -V stereo, $minutes min, $pairs rounds"

# One run of the window inside xvfb-run; prints "start_ms recording_ticks
# total_ticks recorded_bytes rss_before_kib rss_after_kib", the ticks and the
# bytes read together before F10.
cat >"$work/window.sh" <<'SCRIPT'
set -eu
program=$1 bytes=$2 work=$3
cd "$work"
rm -f Track01.wav
export XDG_CONFIG_HOME=$work/config
start=$(date +%s%N)
"$program" >/dev/null 2>&1 &
pid=$!
until window=$(xdotool search --onlyvisible --name "Norvane Audio Recorder" 2>/dev/null | head -1) && [ -n "$window" ]; do
    sleep 0.002
done
shown=$(date +%s%N)
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null
ticks() { awk '{ print $14 + $15 }' /proc/$pid/stat; }
rss() { awk '/VmRSS/ { print $2 }' /proc/$pid/status; }
rss_before=$(rss)
before=$(ticks)
xdotool key F12
until [ -f Track01.wav ] && [ "$(stat -c %s Track01.wav)" -ge "$bytes" ]; do sleep 0.01; done
after=$(ticks)
size=$(stat -c %s Track01.wav)
xdotool key F10
rss_after=$(rss)
kill -TERM $pid
wait $pid || true
echo "$(( (shown - start) / 1000000 )) $((after - before)) $after $size $rss_before $rss_after"
SCRIPT

hz=$(getconf CLK_TCK)

# window_run WHO PROGRAM: leaves "whole_cpu_per_s recording_cpu_per_s start_ms
# rss_before rss_after" in $work/time.
window_run() {
    local figures
    figures=$(xvfb-run -a -s "-screen 0 800x600x24" sh "$work/window.sh" "$2" "$bytes" "$work" 2>/dev/null | tail -1)
    # The audio is the file less its header (RIFF, "fmt " and "data" headers: 46 bytes).
    echo "$figures" | awk -v hz="$hz" '{ audio = ($4 - 46) / 176400
        printf "%.5f %.5f %d %d %d\n", $3 / hz / audio, $2 / hz / audio, $1, $5, $6 }' >"$work/time"
    sox "$work/Track01.wav" -t raw "$work/samples.raw"
    check_prefix "$1 in round $pair_round" "$work/source.raw" "$work/samples.raw" "$bytes" "$(stat -c %s "$work/samples.raw")"
    rm -f "$work/Track01.wav" "$work/samples.raw"
}
arecord_run() {
    timed arecord -q -D nvsource -f cd "$@" -d "$seconds" "$work/arecord.wav"
    awk -v s="$seconds" '{ printf "%.5f %.5f\n", $1 / s, $1 / s }' "$work/time" >"$work/time.per-second"
    mv "$work/time.per-second" "$work/time"
    sox "$work/arecord.wav" -t raw "$work/samples.raw"
    check_same "arecord $* in round $pair_round" "$work/source.raw" "$work/samples.raw"
    rm -f "$work/arecord.wav" "$work/samples.raw"
}
run_window() { window_run window "$program"; }
run_other() { window_run "other window" "$other"; }
run_arecord() { arecord_run --period-size=2024; }
run_arecord_meters() { arecord_run -V stereo; }

paired "$pairs" window ${other:+other} arecord arecord_meters
for side in window ${other:+other}; do
    for peer in arecord arecord_meters; do say_ratio "CPU a second of audio, whole processes" "$side" "$peer"; done
    awk '{ print $2 }' "$work/runs.$side" >"$work/runs.$side-net"
    for peer in arecord arecord_meters; do say_ratio "    net of the window's start-up" "$side-net" "$peer"; done
    echo "$side: start to window $(median "$work/runs.$side" 3) ms; memory $(median "$work/runs.$side" 4) KiB before" \
        "the recording, $(median "$work/runs.$side" 5) KiB after (medians)"
done
checks_summary
