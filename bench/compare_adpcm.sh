#!/usr/bin/env bash
# Decodes the same MS ADPCM file (tag 2, 44100 Hz stereo, made by sox) to raw
# 16-bit PCM with adpcm_bench (the wave-file stage and the ADPCM converter
# stage pulled in 2048-byte records), sox and sndfile-convert, whole
# processes each writing a file into $TMPDIR, in rounds in alternating order,
# and prints the median ratio of our CPU time (user + system) and wall time
# to each peer's. Every run's output is checked against libsndfile's
# decoding: ours and sndfile-convert's equal to it, sox's within 2 steps.
# All three decode every block whole, the last one's padding included: a
# few hundred frames more than the file's "fact" chunk counts.
#
#     bench/compare_adpcm.sh [BUILD_DIR] [SECONDS] [PAIRS]
set -euo pipefail

build=${1:-build}
seconds=${2:-360}
pairs=${3:-5}
bench=$build/bench/adpcm_bench
. "$(dirname "$0")/compare_helpers.sh"
built "$bench"
needs sox sndfile-convert
make_work
sox -D -R -n -b 16 -r 44100 -c 2 "$work/source.wav" synth "$seconds" \
    sine 60-9000 sine 3000-100 whitenoise vol 0.3 remix 1,3 2,3
sox -D "$work/source.wav" -e ms-adpcm "$work/adpcm.wav"
rm "$work/source.wav"
sndfile-convert -pcm16 "$work/adpcm.wav" "$work/expected.raw"

compares "CPU and wall time of whole processes decoding $seconds s of MS ADPCM to a raw file on" \
    "$(file_system "$work"): adpcm_bench against sox and against sndfile-convert, $pairs rounds"

run_ours() {
    timed "$bench" "$work/adpcm.wav" "$work/out.raw"
    check_same "adpcm_bench in round $pair_round" "$work/expected.raw" "$work/out.raw"
}
run_sox() {
    timed sox "$work/adpcm.wav" -t raw "$work/out.raw"
    check_close "sox in round $pair_round" "$work/expected.raw" "$work/out.raw" 2
}
run_sndfile() {
    timed sndfile-convert -pcm16 "$work/adpcm.wav" "$work/out.raw"
    check_same "sndfile-convert in round $pair_round" "$work/expected.raw" "$work/out.raw"
}

paired "$pairs" ours sox sndfile
for peer in sox sndfile; do
    say_ratio "CPU" ours "$peer"
    # Wall time, the third figure of each run.
    for side in ours "$peer"; do awk '{ print $3 }' "$work/runs.$side" >"$work/runs.$side-wall"; done
    say_ratio "wall" ours-wall "$peer-wall"
done
echo "each decoding holds $(($(stat -c %s "$work/expected.raw") / 4)) frames, the file's \"fact\" chunk" \
    "$(sndfile-info "$work/adpcm.wav" | awk '/^fact/ { fact = 1 } fact && /frames/ { print $3; exit }')"
checks_summary
