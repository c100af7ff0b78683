#!/usr/bin/env bash
# The cost of a whole short run, which is mostly start-up: callgrind's count
# of the instructions a process runs (the dynamic linker, the libraries and
# ours, user space only) while it records 1 second of the unpaced ALSA
# source with record_bench and with arecord -f cd, and while it plays the
# same second as a wave file with play_bench and with aplay. An instruction
# count is the same on a loaded machine and on a quiet one, where the CPU
# time of a run this short is not. Every run's output is checked against
# the source.
#
# OTHER_BUILD, a second build folder (say, one of an earlier commit), is
# counted in the same run beside the first.
#
#     bench/compare_startup.sh [BUILD_DIR] [OTHER_BUILD]
set -euo pipefail

build=${1:-build}
other=${2:-}
. "$(dirname "$0")/compare_helpers.sh"
builds=("$build" ${other:+"$other"})
for one in "${builds[@]}"; do built "$one/bench/record_bench" "$one/bench/play_bench"; done
needs valgrind arecord aplay sox
make_work
compares "instructions of a 1-second recording and playback, record_bench and play_bench against arecord and aplay"
head -c 176400 /dev/urandom >"$work/source.raw"
sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/source.raw" "$work/source.wav"

# Prints the instructions callgrind counted in the command given.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }'
}

# count WHO OUTPUT COMMAND...: the count, and the check of OUTPUT (a raw
# file, or a wave file whose samples sox reads) against the source. A
# player may pad its last period with silence (aplay's default period is
# some hundred milliseconds): up to a second is let pass.
count() {
    local who=$1 output=$2 counted
    shift 2
    rm -f "$output"
    counted=$(instructions "$@")
    case $output in *.wav) sox "$output" -t raw "$work/samples.raw" && output=$work/samples.raw ;; esac
    check_same "$who" "$work/source.raw" "$output" 176400
    printf '%-40s %10d instructions\n' "$who" "$counted"
}

use_alsa_source
count "arecord -f cd -d 1" "$work/peer.wav" arecord -q -D nvsource -f cd -d 1 "$work/peer.wav"
for one in "${builds[@]}"; do
    count "record_bench of $one" "$work/ours.wav" "$one/bench/record_bench" --buffer 8096 1 "$work/ours.wav" 0
done
use_alsa_speaker
count "aplay" "$work/out.raw" aplay -q -D nvspeaker "$work/source.wav"
for one in "${builds[@]}"; do
    count "play_bench of $one" "$work/out.raw" "$one/bench/play_bench" --buffer 8192 "$work/source.wav" 0
done
checks_summary
