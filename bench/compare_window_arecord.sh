#!/bin/sh
# The recorder window, started as a user starts it on a virtual display, beside
# arecord, both recording the same unpaced ALSA source (the file plugin over a
# null PCM, reading random CD-quality audio): the time from the process's
# start to its window on the screen, then the CPU time (user + system) of a
# recording of MINUTES of audio made with F12 and F10, per second of audio
# recorded, against arecord -f cd of the same length, and the window's
# resident memory before and after the recording.
#
#     bench/compare_window_arecord.sh [BUILD_DIR] [MINUTES] [PAIRS]
# Needs xvfb-run, xdotool, arecord and sox.
set -eu

build=$(cd "${1:-build}" && pwd)
minutes=${2:-10}
pairs=${3:-3}
program=$build/app/NorvaneAudioRecorder
[ -x "$program" ] || { echo "no $program: build NorvaneAudioRecorder first" >&2; exit 1; }
for tool in xvfb-run xdotool arecord sox; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/alsa_bench.sh"
seconds=$((minutes * 60))
bytes=$((seconds * 176400))
head -c $bytes /dev/urandom >"$work/source.raw"
use_alsa_config "$(alsa_file_pcm nvsource /dev/null "Bench source|IOIDInput" "$work/source.raw")
$(alsa_file_pcm default /dev/null "" "$work/source.raw")"

# One run of the window inside xvfb-run; prints
# "start_ms cpu_ticks recorded_bytes rss_before_kib rss_after_kib".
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
xdotool key F10
after=$(ticks)
rss_after=$(rss)
kill -TERM $pid
wait $pid || true
echo "$(( (shown - start) / 1000000 )) $((after - before)) $(stat -c %s Track01.wav) $rss_before $rss_after"
SCRIPT

hz=$(getconf CLK_TCK)
: >"$work/pairs"
pair=1
while [ "$pair" -le "$pairs" ]; do
    ours=$(xvfb-run -a -s "-screen 0 800x600x24" sh "$work/window.sh" "$program" "$bytes" "$work" 2>/dev/null | tail -1)
    time_command arecord -q -D nvsource -f cd --period-size=2024 -d "$seconds" "$work/arecord.wav"
    theirs=$(cat "$work/time")
    echo "$ours $theirs" >>"$work/pairs"
    pair=$((pair + 1))
done
rm -f "$work/arecord.wav" "$work/Track01.wav"

# Columns: start ms, cpu ticks, bytes, rss before, rss after; arecord user, system, peak.
awk -v hz="$hz" -v seconds="$seconds" '
    {
        ours = $2 / hz / ($3 / 176400); theirs = ($6 + $7) / seconds
        printf "start %d ms; recording: window %.4f s, arecord %.4f s of CPU per second of audio (ratio %.2f); window memory %d KiB before, %d KiB after\n", $1, ours, theirs, ours / theirs, $4, $5
    }' "$work/pairs"
