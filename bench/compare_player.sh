#!/usr/bin/env bash
# Plays the same files into the same unpaced ALSA playback PCM (the file
# plugin over a null PCM, writing a raw file) with the wave player
# (player_bench) and with ffmpeg and sox, whole processes, in rounds in
# alternating order, and compares their CPU time (user + system):
#   - MINUTES of IMA ADPCM, 16-bit stereo 44100 Hz, decoded by the compression
#     manager;
#   - MINUTES of 16-bit mono 22050 Hz PCM (two sweeps), resampled to stereo
#     44100 Hz, the one channel copied to both (ffmpeg told so: its default
#     mix lowers a mono channel by 3 dB).
# Every run's output is checked: the player's must equal ffmpeg's decoding
# or resampling to a file, each peer's its own to a file, followed by at most
# a second of the silence it pads its last period with; and sox's IMA
# decoding must be within 64 steps of ffmpeg's (the decoders round apart).
# sox resamples into a device at its low quality (rate -l), and is left so;
# it dithers nothing here (-D).
# Each program's start-up (the same play of a tenth of a second) is measured
# too, and the ratio is also given net of it: the player links the whole
# engine and FFmpeg's libraries, which costs it a fixed time per process that
# a long-running program pays once.
# Then the player's peak memory for a 1-minute and a 60-minute file.
#
#     bench/compare_player.sh [BUILD_DIR] [MINUTES] [PAIRS]
set -euo pipefail

build=${1:-build}
minutes=${2:-6}
pairs=${3:-5}
bench=$build/bench/player_bench
. "$(dirname "$0")/compare_helpers.sh"
built "$bench"
needs ffmpeg sox
make_work
seconds=$((minutes * 60))
sox -R -n -r 44100 -c 2 -e ima-adpcm "$work/ima.wav" synth "$seconds" whitenoise vol 0.5
sox -R -n -r 44100 -c 2 -e ima-adpcm "$work/tiny-ima.wav" synth 0.1 whitenoise vol 0.5
sox -R -n -r 22050 -c 1 -b 16 -e signed-integer "$work/mono.wav" synth "$seconds" sine 60-9000 sine 3000-100 remix 1,2 vol 0.4
sox -R -n -r 22050 -c 1 -b 16 -e signed-integer "$work/tiny-mono.wav" synth 0.1 sine 60-9000 sine 3000-100 remix 1,2 vol 0.4
sox -R -n -r 22050 -c 1 -e ima-adpcm "$work/short.wav" synth 60 whitenoise vol 0.5
sox -R -n -r 22050 -c 1 -e ima-adpcm "$work/long.wav" synth 3600 whitenoise vol 0.5
# What each file must play as: ffmpeg's and sox's decodings to a file.
ffmpeg_cd=(-af "pan=stereo|c0=c0|c1=c0" -ar 44100)
sox_cd=(-r 44100 -c 2)
for name in ima tiny-ima short long mono tiny-mono; do
    case $name in *mono) cd=1 ;; *) cd= ;; esac
    ffmpeg -v error -i "$work/$name.wav" ${cd:+"${ffmpeg_cd[@]}"} -f s16le -acodec pcm_s16le "$work/$name.expected"
    sox -D "$work/$name.wav" ${cd:+"${sox_cd[@]}"} -t raw -e signed-integer -b 16 "$work/$name.sox" ${cd:+rate -l 44100}
done
use_alsa_speaker

compares "CPU time of whole processes playing $minutes min into an unpaced ALSA file PCM, from" \
    "$(file_system "$work"): player_bench against ffmpeg and against sox, on IMA ADPCM and on PCM resampled" \
    "from 22050 Hz mono to 44100 Hz stereo, $pairs rounds"

# check_played WHO EXPECTED [PADDING_BYTES]: the run's output against what
# the file must play as.
check_played() {
    check_same "$1${pair_round:+ in round $pair_round}" "$2" "$work/out.raw" "${3:-0}"
    cp "$work/stderr" "$work/$1.err"
}
run_player() {
    rm -f "$work/out.raw"
    # shellcheck disable=SC2086
    timed "$bench" $player_args "$file" 0
    check_played player "${file%.wav}.expected"
}
run_ffmpeg() {
    rm -f "$work/out.raw"
    # shellcheck disable=SC2086
    timed ffmpeg -v error -nostdin -i "$file" "${ffmpeg_args[@]}" -f alsa nvspeaker
    check_played ffmpeg "${file%.wav}.expected" $((44100 * 4))
}
run_sox() {
    rm -f "$work/out.raw"
    # shellcheck disable=SC2086
    timed sox -D -q "$file" $sox_args -t alsa nvspeaker
    check_played sox "${file%.wav}.sox" $((44100 * 4))
}

# compare NAME FILE TINY_FILE: rounds on the tiny file, then on the whole one.
compare() {
    file=$3
    paired "$pairs" player ffmpeg sox
    for side in player ffmpeg sox; do mv "$work/runs.$side" "$work/startup.$side"; done
    file=$2
    paired "$pairs" player ffmpeg sox
    echo "$1 ($minutes min):"
    for peer in ffmpeg sox; do
        say_ratio "    whole process, CPU" player "$peer"
        # Net of start-up: each round's whole run less the same round's tiny one.
        for side in player "$peer"; do
            paste -d' ' "$work/runs.$side" "$work/startup.$side" | awk '{ printf "%.3f\n", $1 - $4 }' >"$work/runs.net-$side"
        done
        say_ratio "    net of start-up, CPU" net-player "net-$peer"
    done
    sed 's/^/    player: /' "$work/player.err"
}

player_args="" ffmpeg_args=() sox_args=""
compare "IMA ADPCM stereo 44100 Hz" "$work/ima.wav" "$work/tiny-ima.wav"
player_args="--cd" ffmpeg_args=("${ffmpeg_cd[@]}") sox_args="${sox_cd[*]}"
compare "PCM mono 22050 Hz, resampled to stereo 44100 Hz" "$work/mono.wav" "$work/tiny-mono.wav"

player_args=""
file=$work/short.wav
run_player
short=$(cut -d' ' -f2 "$work/time")
file=$work/long.wav
run_player
long=$(cut -d' ' -f2 "$work/time")
echo "peak memory of the player: 1 min $short KiB, 60 min $long KiB, difference $((long - short)) KiB"
check_close "sox's IMA ADPCM decoding against ffmpeg's" "$work/ima.expected" "$work/ima.sox" 64
checks_summary
