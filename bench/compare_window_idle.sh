#!/usr/bin/env bash
# The recorder window idle with its level meters running, on a real-time ALSA
# source, against arecord -V stereo (which meters too) on the same source with
# matched transfers: the share of a processor core each process takes over
# SECONDS, in rounds in alternating order. The source is the project's
# real-time file sound card (scripts/alsa-realtime-sound-card.conf, the
# module BUILD_DIR built), playing the sample album (pieces of sound with
# quiet gaps, its level moving as music's does) at 44100 frames a second; the
# monitoring input's records are 1764 frames, so arecord runs with
# --period-size=1764. The window is started as a user starts it on a virtual
# display, records a few seconds (F12, F10), which starts the monitoring
# input that feeds the meters, and is then measured; arecord is measured
# once it has run as long. Both figures are read from /proc (user + system of
# every thread) over the same span; the window's user-interface thread, which
# paints the meters, is also measured on its own (its run time in
# nanoseconds, from schedstat). Checked for every run: the window's track of
# about 3 s, and what arecord wrote, came at the pace of the audio.
#
# OTHER_BUILD, a second build (say, of an earlier commit), is measured in the
# same rounds, on the same card.
#
#     bench/compare_window_idle.sh [BUILD_DIR] [SECONDS] [PAIRS] [OTHER_BUILD]
# Needs xvfb-run, xdotool, arecord and sox.
set -euo pipefail

program=$(cd "${1:-build}" && pwd)/app/NorvaneAudioRecorder
seconds=${2:-60}
pairs=${3:-3}
other=${4:+$(cd "$4" && pwd)/app/NorvaneAudioRecorder}
. "$(dirname "$0")/compare_helpers.sh"
built "$program" ${other:+"$other"}
needs xvfb-run xdotool arecord sox
card=$(cd "${1:-build}" && pwd)/platform/wave/realtime_card/libasound_module_pcm_nvrealtime.so
built "$card"
make_work
# Sound whose level moves, as music does (a steady tone would leave the
# meters nothing to redraw): the sample album run.sh plays without a card.
bash "$(dirname "$0")/../scripts/make-sample-album.sh" "$work/capture.raw" >/dev/null
# The card reads capture.raw in the folder of $PWD.
export ALSA_CONFIG_PATH=$(cd "$(dirname "$0")/.." && pwd)/scripts/alsa-realtime-sound-card.conf
export NV_REALTIME_CARD_MODULE=$card

compares "the share of a core taken over $seconds s on a real-time ALSA source: the recorder window idle" \
    "with its meters ($program${other:+ and $other}) against arecord -f cd --period-size=1764 -V stereo and without" \
    "-V, $pairs rounds"

hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# check_paced WHO BYTES SECONDS: BYTES of audio came in about SECONDS, at
# the audio's pace (a source that does not keep time gives many times more).
check_paced() {
    local expected
    expected=$(awk -v s="$3" 'BEGIN { printf "%d", s * 176400 }')
    if awk -v b="$2" -v e="$expected" 'BEGIN { exit !(b > 0.8 * e && b < 1.5 * e) }'; then
        check_verdict "$1" OK
    else
        check_verdict "$1" "$2 bytes of audio in $3 s, where a real-time source gives $expected"
    fi
}

# One run of the window inside xvfb-run: prints the ticks over the span measured, the bytes of its
# track, and the nanoseconds its user-interface thread ran in the span.
cat >"$work/window.sh" <<'SCRIPT'
set -eu
program=$1 seconds=$2 work=$3
cd "$work"
export PWD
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
ui_before=$(awk '{ print $1 }' /proc/$pid/task/$pid/schedstat)
sleep "$seconds"
after=$(awk '{ print $14 + $15 }' /proc/$pid/stat)
ui_after=$(awk '{ print $1 }' /proc/$pid/task/$pid/schedstat)
kill -TERM $pid
wait $pid || true
echo "$((after - before)) $(stat -c %s Track01.wav) $((ui_after - ui_before))"
SCRIPT

window_run() {  # WHO PROGRAM
    local figures
    figures=$(xvfb-run -a -s "-screen 0 800x600x24" sh "$work/window.sh" "$2" "$seconds" "$work" 2>"$work/window.err" | tail -1) || { cat "$work/window.err" >&2; exit 1; }
    # The process's share of a core, then its user-interface thread's.
    echo "$figures" | awk -v hz="$hz" -v s="$seconds" '{ printf "%.3f %.3f\n", 100 * $1 / hz / s, 100 * $3 / 1e9 / s }' >"$work/time"
    read -r _ bytes _ <<<"$figures"
    check_paced "$1's 3 s track in round $pair_round" "$bytes" 3
}
arecord_run() {  # WHO ARECORD_OPTIONS...
    local who=$1 pid before after
    shift
    (cd "$work" && PWD=$work exec arecord -q -D default -f cd -t raw --period-size=1764 "$@" "$work/arecord.raw" 2>/dev/null) &
    pid=$!
    sleep 5.5
    before=$(ticks "$pid")
    sleep "$seconds"
    after=$(ticks "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    awk -v a="$before" -v b="$after" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f\n", 100 * (b - a) / hz / s }' >"$work/time"
    check_paced "$who in round $pair_round" "$(stat -c %s "$work/arecord.raw")" "$(awk -v s="$seconds" 'BEGIN { print s + 5.5 }')"
}
run_window() { window_run window "$program"; }
run_other() { window_run "other window" "$other"; }
run_arecord_meters() { arecord_run "arecord -V stereo" -V stereo; }
run_arecord() { arecord_run arecord; }

paired "$pairs" window ${other:+other} arecord_meters arecord
for side in window ${other:+other}; do
    for peer in arecord_meters arecord; do say_ratio "share of a core" "$side" "$peer" "%"; done
done
if [ -n "$other" ]; then
    say_ratio "share of a core" window other "%"
    read -r r low high <<<"$(ratio window other 2)"
    printf "the user-interface thread's share of a core: window %s %% against other %s %%: median ratio %s (pairs from %s to %s)\n" \
        "$(median "$work/runs.window" 2)" "$(median "$work/runs.other" 2)" "$r" "$low" "$high"
else
    echo "the user-interface thread's share of a core: window $(median "$work/runs.window" 2) %"
fi
checks_summary
