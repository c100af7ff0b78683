#!/bin/sh
# Records the same unpaced ALSA source (the file plugin over a null PCM,
# reading a raw file of random CD-quality audio) with arecord -f cd and with
# record_bench, and compares CPU time (user + system) and peak memory. Then
# checks that record_bench's peak memory does not grow with the length of a
# recording (1 minute against 60 minutes).
#
# record_bench runs twice: with the recorder window's buffers (10 of 8096
# bytes) and with buffers of half a second (88200 bytes), nearer to the
# transfers arecord makes (125 ms periods).
#
#     bench/compare_arecord.sh [BUILD_DIR] [MINUTES]
set -eu

build=${1:-build}
minutes=${2:-10}
bench=$build/bench/record_bench
[ -x "$bench" ] || { echo "no $bench: build the record_bench target first" >&2; exit 1; }
command -v arecord >/dev/null || { echo "arecord is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
head -c $((seconds * 176400)) /dev/urandom >"$work/source.raw"

cat >"$work/asound.conf" <<EOF
pcm.null {
    type null
}
pcm.nvsource {
    type file
    slave.pcm "null"
    format "raw"
    file "/dev/null"
    infile "$work/source.raw"
    hint {
        show on
        description "Bench source|IOIDInput"
    }
}
pcm.default {
    type file
    slave.pcm "null"
    format "raw"
    file "/dev/null"
    infile "$work/source.raw"
}
EOF
export ALSA_CONFIG_PATH="$work/asound.conf"

# Prints "user system peak_kib" of a command.
measure() {
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        cat "$work/stderr" >&2
        exit 1
    }
    cat "$work/time"
}

same_samples() {
    sox "$1" -t raw "$work/samples.raw"
    head -c $((seconds * 176400)) "$work/source.raw" | cmp -s - "$work/samples.raw"
}

echo "recording $minutes min of audio from an unpaced ALSA source"
theirs=$(measure arecord -q -D nvsource -f cd -d "$seconds" "$work/arecord.wav")
same_samples "$work/arecord.wav" && echo "arecord: data equals the source" || echo "arecord: DATA DIFFERS"
echo "$theirs" | awk '{ printf "arecord -f cd:          cpu %.2f s (user %.2f, system %.2f), peak %d KiB\n", $1 + $2, $1, $2, $3 }'
rm -f "$work/arecord.wav"

for buffer in 8096 88200; do
    ours=$(measure "$bench" --buffer "$buffer" "$seconds" "$work/ours.wav" 0)
    same_samples "$work/ours.wav" && result="data equals the source" || result="DATA DIFFERS"
    rm -f "$work/ours.wav"
    echo "$ours $theirs" | awk -v buffer="$buffer" -v result="$result" '{
        ours = $1 + $2; theirs = $4 + $5
        printf "record_bench %6d B: cpu %.2f s (user %.2f, system %.2f), peak %d KiB, %s\n", buffer, ours, $1, $2, $3, result
        printf "    ratio to arecord: cpu %.2f, peak memory %.2f\n", (theirs > 0 ? ours / theirs : 0), $3 / $6
    }'
done

# Past the end of its file the source yields silence: long recordings need no longer file.
short=$(measure "$bench" 60 "$work/short.wav" 0)
rm -f "$work/short.wav"
long=$(measure "$bench" 3600 "$work/long.wav" 0)
rm -f "$work/long.wav"
echo "$short $long" | awk '{
    printf "record_bench peak: 1 min %d KiB, 60 min %d KiB, difference %d KiB\n", $3, $6, $6 - $3
    if ($6 - $3 > 1024) { print "MEMORY GROWS WITH THE RECORDING"; exit 1 }
}'
