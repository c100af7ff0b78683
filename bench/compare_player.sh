#!/bin/sh
# Plays the same files into the same unpaced ALSA playback PCM (the file
# plugin over a null PCM, writing a raw file) with the wave player
# (player_bench) and with ffmpeg and sox, and compares CPU time (user +
# system, the median of RUNS runs, the three programs taking turns):
#   - MINUTES of IMA ADPCM, 16-bit stereo 44100 Hz, decoded by the compression
#     manager; the player's raw file must equal ffmpeg's decoding;
#   - MINUTES of 16-bit mono 22050 Hz PCM, resampled to stereo 44100 Hz.
# Each program's start-up (the same play of a tenth of a second) is measured
# too, and the ratio is also given net of it: the player links the whole
# engine and FFmpeg's libraries, which costs it a fixed 0.1 to 0.2 s per
# process that a long-running program pays once.
# Then the player's peak memory for a 1-minute and a 60-minute file.
#
#     bench/compare_player.sh [BUILD_DIR] [MINUTES] [RUNS]
set -eu

build=${1:-build}
minutes=${2:-6}
runs=${3:-3}
bench=$build/bench/player_bench
[ -x "$bench" ] || { echo "no $bench: build the player_bench target first" >&2; exit 1; }
for tool in ffmpeg sox; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/alsa_bench.sh"
seconds=$((minutes * 60))
sox -R -n -r 44100 -c 2 -e ima-adpcm "$work/ima.wav" synth "$seconds" whitenoise vol 0.5
sox -R -n -r 22050 -c 1 -b 16 -e signed-integer "$work/mono.wav" synth "$seconds" whitenoise vol 0.5
sox -R -n -r 22050 -c 1 -e ima-adpcm "$work/short.wav" synth 60 whitenoise vol 0.5
sox -R -n -r 44100 -c 2 -e ima-adpcm "$work/tiny-ima.wav" synth 0.1 whitenoise vol 0.5
sox -R -n -r 22050 -c 1 -b 16 -e signed-integer "$work/tiny-mono.wav" synth 0.1 whitenoise vol 0.5
sox -R -n -r 22050 -c 1 -e ima-adpcm "$work/long.wav" synth 3600 whitenoise vol 0.5

use_alsa_speaker

# Prints "cpu_seconds peak_kib" of a command.
measure() {
    rm -f "$work/out.raw"
    time_command "$@"
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Runs PLAYER_ARGS, FFMPEG_ARGS and SOX_ARGS on FILE, RUNS times in turn, and
# appends each program's CPU seconds to $work/<program>.
run_all() {
    file=$1
    player_args=$2
    ffmpeg_args=$3
    sox_args=$4
    : >"$work/ours" && : >"$work/ffmpeg" && : >"$work/sox"
    i=0
    while [ "$i" -lt "$runs" ]; do
        # shellcheck disable=SC2086
        measure "$bench" $player_args "$file" 0 | cut -d' ' -f1 >>"$work/ours"
        if [ "$i" -eq 0 ]; then cp "$work/out.raw" "$work/ours.raw"; cp "$work/stderr" "$work/ours.err"; fi
        # shellcheck disable=SC2086
        measure ffmpeg -v error -nostdin -i "$file" $ffmpeg_args -f alsa nvspeaker | cut -d' ' -f1 >>"$work/ffmpeg"
        # shellcheck disable=SC2086
        measure sox -q "$file" $sox_args -t alsa nvspeaker | cut -d' ' -f1 >>"$work/sox"
        i=$((i + 1))
    done
    echo "$(median <"$work/ours") $(median <"$work/ffmpeg") $(median <"$work/sox")"
}

# compare NAME FILE TINY_FILE PLAYER_ARGS FFMPEG_ARGS SOX_ARGS
compare() {
    startup=$(run_all "$3" "$4" "$5" "$6")
    whole=$(run_all "$2" "$4" "$5" "$6")
    echo "$1 ($minutes min, median of $runs):"
    echo "$whole $startup" | awk '{
        faster = ($2 < $3) ? $2 : $3; peer = ($2 < $3) ? "ffmpeg" : "sox"
        printf "    whole process: player %.2f s, ffmpeg %.2f s, sox %.2f s; ratio to the faster peer (%s): %.2f\n", $1, $2, $3, peer, (faster > 0 ? $1 / faster : 0)
        o = $1 - $4; f = $2 - $5; s = $3 - $6
        faster = (f < s) ? f : s; peer = (f < s) ? "ffmpeg" : "sox"
        printf "    net of start-up (player %.2f s, ffmpeg %.2f s, sox %.2f s): player %.2f s, ffmpeg %.2f s, sox %.2f s; ratio to the faster peer (%s): %.2f\n", $4, $5, $6, o, f, s, peer, (faster > 0 ? o / faster : 0)
    }'
    sed 's/^/    player: /' "$work/ours.err"
}

echo "playing into an unpaced ALSA file plugin"
compare "IMA ADPCM stereo 44100 Hz" "$work/ima.wav" "$work/tiny-ima.wav" "" "" ""
ffmpeg -v error -i "$work/ima.wav" -f s16le -acodec pcm_s16le "$work/ima.raw"
if cmp -s "$work/ima.raw" "$work/ours.raw"; then echo "    the player's data equals ffmpeg's decoding"; else echo "    PLAYER DATA DIFFERS from ffmpeg's decoding"; fi
compare "PCM mono 22050 Hz, resampled to stereo 44100 Hz" "$work/mono.wav" "$work/tiny-mono.wav" "--cd" "-ar 44100 -ac 2" "-r 44100 -c 2"

short=$(measure "$bench" "$work/short.wav" 0 | cut -d' ' -f2)
long=$(measure "$bench" "$work/long.wav" 0 | cut -d' ' -f2)
echo "peak memory of the player: 1 min $short KiB, 60 min $long KiB, difference $((long - short)) KiB"
