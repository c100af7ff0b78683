#!/usr/bin/env bash
# Records the same unpaced ALSA source (the file plugin over a null PCM,
# reading a raw file of random CD-quality audio) with arecord -f cd and with
# record_bench, whole processes, with matched transfer sizes: the recorder
# window's records of 8096 bytes against arecord's periods of 2024 frames
# (8096 bytes). Runs them in pairs, alternating which goes first, checks that
# every run's file holds exactly the source, and prints the median of the
# pairs' CPU ratios (user + system). Then checks that record_bench's peak
# memory does not grow with the length of a recording (1 minute against 60).
# The files go to $TMPDIR (/tmp when unset): TMPDIR=/dev/shm records onto a
# tmpfs.
#
# OTHER_BENCH, a second record_bench (say, one built from an earlier commit),
# is measured in the same pairs beside the first, each against the same
# arecord run.
#
#     bench/compare_arecord.sh [BUILD_DIR] [MINUTES] [PAIRS] [OTHER_BENCH]
set -euo pipefail

build=${1:-build}
minutes=${2:-10}
pairs=${3:-9}
bench=$build/bench/record_bench
other=${4:-}
. "$(dirname "$0")/compare_helpers.sh"
built "$bench" ${other:+"$other"}
needs arecord sox
make_work
seconds=$((minutes * 60))
head -c $((seconds * 176400)) /dev/urandom >"$work/source.raw"
use_alsa_source

compares "CPU time of whole processes recording $minutes min from an unpaced ALSA file source into a wave file" \
    "on $(file_system "$work"): $bench${other:+ and $other} (8096-byte records) against" \
    "arecord -f cd --period-size=2024 (8096 bytes), $pairs pairs"

# check_recording WHO FILE.wav [SECONDS]: the file holds SECONDS of audio
# (the source's length by default), the source's as far as it goes.
check_recording() {
    local length=$((${3:-$seconds} * 176400))
    sox "$2" -t raw "$work/samples.raw"
    check_prefix "$1${pair_round:+ in pair $pair_round}" "$work/source.raw" "$work/samples.raw" \
        $((length < seconds * 176400 ? length : seconds * 176400)) "$length"
    rm -f "$2" "$work/samples.raw"
}

record_with() {
    timed "$1" --buffer 8096 "$seconds" "$work/ours.wav" 0
    check_recording "$1" "$work/ours.wav"
}
run_arecord() {
    timed arecord -q -D nvsource -f cd --period-size=2024 -d "$seconds" "$work/arecord.wav"
    check_recording arecord "$work/arecord.wav"
}
run_ours() { record_with "$bench"; }
run_other() { record_with "$other"; }

paired "$pairs" arecord ours ${other:+other}
say_ratio "$minutes min, CPU" ours arecord
[ -z "$other" ] || say_ratio "$minutes min, CPU" other arecord
echo "peak memory: record_bench $(median "$work/runs.ours" 2) KiB${other:+, other $(median "$work/runs.other" 2) KiB}," \
    "arecord $(median "$work/runs.arecord" 2) KiB (medians)"

# Past the end of its file the source gives silence: long recordings need no
# longer file, and only their first minutes are the source's.
timed "$bench" 60 "$work/short.wav" 0
check_recording "record_bench, 1 min" "$work/short.wav" 60
short=$(cut -d' ' -f2 "$work/time")
timed "$bench" 3600 "$work/long.wav" 0
check_recording "record_bench, 60 min" "$work/long.wav" 3600
long=$(cut -d' ' -f2 "$work/time")
echo "record_bench peak: 1 min $short KiB, 60 min $long KiB, difference $((long - short)) KiB"
[ $((long - short)) -le 1024 ] || echo "MEMORY GROWS WITH THE RECORDING"
checks_summary
