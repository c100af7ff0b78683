#!/bin/sh
# Records the same unpaced ALSA source (the file plugin over a null PCM,
# reading a raw file of random CD-quality audio) with arecord -f cd and with
# record_bench, with matched transfer sizes: the recorder window's records of
# 8096 bytes against arecord's periods of 2024 frames (8096 bytes). Runs them
# in pairs, alternating which goes first, and prints the median of the
# pairs' CPU ratios (user + system), with the first pair's check that both
# files hold exactly the source. Then checks that record_bench's peak memory
# does not grow with the length of a recording (1 minute against 60).
#
# OTHER_BENCH, a second record_bench (say, one built from an earlier commit),
# is measured in the same pairs beside the first, each against the same
# arecord run.
#
#     bench/compare_arecord.sh [BUILD_DIR] [MINUTES] [PAIRS] [OTHER_BENCH]
set -eu

build=${1:-build}
minutes=${2:-10}
pairs=${3:-9}
bench=$build/bench/record_bench
benches="$bench${4:+ $4}"
for one in $benches; do
    [ -x "$one" ] || { echo "no $one: build the record_bench target first" >&2; exit 1; }
done
command -v arecord >/dev/null || { echo "arecord is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/alsa_bench.sh"
seconds=$((minutes * 60))
head -c $((seconds * 176400)) /dev/urandom >"$work/source.raw"

use_alsa_config "$(alsa_file_pcm nvsource /dev/null "Bench source|IOIDInput" "$work/source.raw")"

# Prints "user system peak_kib" of a command.
measure() {
    time_command "$@"
    cat "$work/time"
}

same_samples() {
    sox "$1" -t raw "$work/samples.raw"
    head -c $((seconds * 176400)) "$work/source.raw" | cmp -s - "$work/samples.raw"
}

theirs() { measure arecord -q -D nvsource -f cd --period-size=2024 -d "$seconds" "$work/arecord.wav"; }
ours() { measure "$1" --buffer 8096 "$seconds" "$work/ours.wav" 0; }

echo "recording $minutes min of audio from an unpaced ALSA source, $pairs pairs"
rm -f "$work"/pairs.*
pair=1
while [ "$pair" -le "$pairs" ]; do
    # Odd pairs start with arecord, even ones end with it; the benches run
    # in the order given in odd pairs and in the other order in even ones.
    [ $((pair % 2)) -eq 1 ] && t=$(theirs)
    n=0
    order=""
    for one in $benches; do
        n=$((n + 1))
        if [ $((pair % 2)) -eq 1 ]; then order="$order $n"; else order="$n $order"; fi
    done
    for n in $order; do
        one=$(echo "$benches" | cut -d' ' -f"$n")
        measure_ours=$(ours "$one")
        if [ "$pair" -eq 1 ]; then
            same_samples "$work/ours.wav" && echo "$one: data equals the source" || echo "$one: DATA DIFFERS"
        fi
        rm -f "$work/ours.wav"
        echo "$measure_ours" >"$work/ours.$n"
    done
    [ $((pair % 2)) -eq 0 ] && t=$(theirs)
    if [ "$pair" -eq 1 ]; then
        same_samples "$work/arecord.wav" && echo "arecord: data equals the source" || echo "arecord: DATA DIFFERS"
    fi
    rm -f "$work/arecord.wav"
    n=0
    for one in $benches; do
        n=$((n + 1))
        echo "$(cat "$work/ours.$n") $t" >>"$work/pairs.$n"
    done
    pair=$((pair + 1))
done

n=0
for one in $benches; do
    n=$((n + 1))
    # Columns: ours user, system, peak; theirs user, system, peak.
    awk '{ printf "%.4f %.2f %.2f %d %d\n", ($1 + $2) / ($4 + $5), $1 + $2, $4 + $5, $3, $6 }' "$work/pairs.$n" |
        sort -n >"$work/ratios"
    awk -v minutes="$minutes" -v name="$one" '
        { ratio[NR] = $1; ours[NR] = $2; theirs[NR] = $3; peakOurs = $4; peakTheirs = $5 }
        END {
            mid = int((NR + 1) / 2)
            printf "%d min: median cpu ratio %s / arecord %.2f (pairs from %.2f to %.2f)\n", minutes, name, ratio[mid], ratio[1], ratio[NR]
            printf "    median pair: %.2f s against arecord %.2f s; peak memory %d KiB against %d KiB\n", ours[mid], theirs[mid], peakOurs, peakTheirs
        }' "$work/ratios"
done

# Past the end of its file the source repeats its last buffer: long recordings need no longer file.
short=$(measure "$bench" 60 "$work/short.wav" 0)
rm -f "$work/short.wav"
long=$(measure "$bench" 3600 "$work/long.wav" 0)
rm -f "$work/long.wav"
echo "$short $long" | awk '{
    printf "record_bench peak: 1 min %d KiB, 60 min %d KiB, difference %d KiB\n", $3, $6, $6 - $3
    if ($6 - $3 > 1024) { print "MEMORY GROWS WITH THE RECORDING"; exit 1 }
}'
