#!/bin/sh
# Plays the same 16-bit stereo 44100 Hz PCM wave file (sox-made noise) into
# the same unpaced ALSA playback PCM (the file plugin over a null PCM, writing
# a raw file) with aplay and with play_bench (wave-file stage -> TMMWaveOut),
# and compares CPU time (user + system) and peak memory. Both raw files must
# equal the file's data as sox decodes it. play_bench also reports the
# allocations made while the ring was refilled.
#
#     bench/compare_aplay.sh [BUILD_DIR] [MINUTES]
set -eu

build=${1:-build}
minutes=${2:-6}
bench=$build/bench/play_bench
[ -x "$bench" ] || { echo "no $bench: build the play_bench target first" >&2; exit 1; }
command -v aplay >/dev/null || { echo "aplay is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
sox -R -r 44100 -c 2 -n -b 16 -e signed-integer "$work/play.wav" synth "$seconds" whitenoise vol 0.5
sox "$work/play.wav" -t raw "$work/data.raw"

cat >"$work/asound.conf" <<CONF
pcm.null {
    type null
}
pcm.nvspeaker {
    type file
    slave.pcm "null"
    format "raw"
    file "$work/out.raw"
    hint {
        show on
        description "Bench speaker|IOIDOutput"
    }
}
pcm.default {
    type file
    slave.pcm "null"
    format "raw"
    file "/dev/null"
}
CONF
export ALSA_CONFIG_PATH="$work/asound.conf"

# Prints "user system peak_kib" of a command.
measure() {
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        cat "$work/stderr" >&2
        exit 1
    }
    cat "$work/time"
}

same_data() {
    cmp -s "$work/data.raw" "$work/out.raw" && echo "data equals the file" || echo "DATA DIFFERS"
}

# aplay fills its last period with silence: the file's data, then padding.
same_data_padded() {
    size=$(stat -c %s "$work/data.raw")
    padding=$(($(stat -c %s "$work/out.raw") - size))
    if cmp -s -n "$size" "$work/data.raw" "$work/out.raw"; then
        echo "data equals the file, then $padding bytes of padding"
    else
        echo "DATA DIFFERS"
    fi
}

echo "playing $minutes min of 16-bit stereo 44100 Hz PCM into an unpaced ALSA file plugin"
theirs=$(measure aplay -q -D nvspeaker "$work/play.wav")
echo "aplay: $(same_data_padded)"
echo "$theirs" | awk '{ printf "aplay:                 cpu %.2f s (user %.2f, system %.2f), peak %d KiB\n", $1 + $2, $1, $2, $3 }'

for buffer in 2048 8192; do
    rm -f "$work/out.raw"
    ours=$(measure "$bench" --buffer "$buffer" "$work/play.wav" 0)
    result=$(same_data)
    echo "$ours $theirs" | awk -v buffer="$buffer" -v result="$result" '{
        ours = $1 + $2; theirs = $4 + $5
        printf "play_bench %5d B:     cpu %.2f s (user %.2f, system %.2f), peak %d KiB, %s\n", buffer, ours, $1, $2, $3, result
        printf "    ratio to aplay: cpu %.2f, peak memory %.2f\n", (theirs > 0 ? ours / theirs : 0), $3 / $6
    }'
    sed 's/^/    /' "$work/stderr"
done
