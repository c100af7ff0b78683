#!/usr/bin/env bash
# Plays into the same unpaced ALSA playback PCM (the file plugin over a null
# PCM, writing a raw file) with aplay and with play_bench (wave-file stage ->
# ADPCM stage -> TMMWaveOut), and compares CPU time (user + system) and peak
# memory, side by side in one run:
#   - a 16-bit stereo 44100 Hz PCM wave file (sox-made noise), both playing it;
#   - the same sound as MS ADPCM (sox-made): play_bench decodes the ADPCM file
#     itself, aplay plays libsndfile's PCM decoding of it.
# What each wrote must equal the PCM data (libsndfile's decoding for the
# ADPCM file). play_bench also reports the allocations made while the ring
# was refilled. Each program's start-up (the same play of a tenth of a
# second) is measured too, and the ratio is also given net of it.
#
# OTHER_BENCH, a second play_bench (say, one built from an earlier commit),
# is measured in the same run beside the first.
#
#     bench/compare_aplay.sh [BUILD_DIR] [MINUTES] [RUNS] [OTHER_BENCH]
set -eu

build=${1:-build}
minutes=${2:-6}
runs=${3:-3}
benches="$build/bench/play_bench${4:+ $4}"
for bench in $benches; do
    [ -x "$bench" ] || { echo "no $bench: build the play_bench target first" >&2; exit 1; }
done
for tool in aplay sox sndfile-convert; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/alsa_bench.sh"
seconds=$((minutes * 60))
sox -R -r 44100 -c 2 -n -b 16 -e signed-integer "$work/play.wav" synth "$seconds" whitenoise vol 0.5
sox "$work/play.wav" -t raw "$work/play.raw"
sox -D "$work/play.wav" -e ms-adpcm "$work/adpcm.wav"
sndfile-convert -pcm16 "$work/adpcm.wav" "$work/adpcm-decoded.wav"
sox "$work/adpcm-decoded.wav" -t raw "$work/adpcm-decoded.raw"
sox "$work/play.wav" "$work/tiny.wav" trim 0 0.1
sox -D "$work/tiny.wav" -e ms-adpcm "$work/tiny-adpcm.wav"
sndfile-convert -pcm16 "$work/tiny-adpcm.wav" "$work/tiny-adpcm-decoded.wav"

use_alsa_speaker

# Prints "cpu_seconds peak_kib" of a command: the least CPU time of $runs
# runs, and the peak memory of that run.
measure() {
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -f "$work/out.raw"
        # The shell's times for its children are to the millisecond, finer
        # than those of time(1), which gives the peak.
        (
            /usr/bin/time -f "%M" -o "$work/peak" "$@" >/dev/null 2>"$work/stderr" || exit 1
            times
        ) >"$work/time" || {
            cat "$work/stderr" >&2
            exit 1
        }
        this=$(tail -1 "$work/time" | tr 'ms' '  ' | awk -v peak="$(cat "$work/peak")" \
            '{ printf "%.3f %d", $1 * 60 + $2 + $3 * 60 + $4, peak }')
        best=$(printf '%s\n%s\n' "$best" "$this" | awk 'NF == 2' | sort -n | head -1)
        i=$((i + 1))
    done
    echo "$best"
}

# What was written against the expected data: equal, or equal followed by
# padding (aplay fills its last period with silence; an ADPCM file's last
# block holds frames beyond the length libsndfile reads).
check_data() {
    size=$(stat -c %s "$1")
    written=$(stat -c %s "$work/out.raw")
    if [ "$written" -lt "$size" ] || ! cmp -s -n "$size" "$1" "$work/out.raw"; then
        echo "DATA DIFFERS"
    elif [ "$written" -eq "$size" ]; then
        echo "data equal"
    else
        echo "data equal, then $((written - size)) bytes more"
    fi
}

# compare LABEL OURS_FILE APLAY_FILE EXPECTED_RAW TINY_OURS_FILE TINY_APLAY_FILE
compare() {
    echo "$1, $minutes min, best of $runs runs:"
    theirs=$(measure aplay -q -D nvspeaker "$3")
    theirs_check=$(check_data "$4")
    theirs_startup=$(measure aplay -q -D nvspeaker "$6" | cut -d' ' -f1)
    echo "$theirs $theirs_startup" | awk -v check="$theirs_check" '{
        printf "  aplay              cpu %.3f s (start-up %.3f s), peak %d KiB, %s\n", $1, $3, $2, check
    }'
    for bench in $benches; do
        echo "  $bench:"
        for buffer in 2048 8192; do
            ours=$(measure "$bench" --buffer "$buffer" "$2" 0)
            ours_check=$(check_data "$4")
            cp "$work/stderr" "$work/ours.err"
            ours_startup=$(measure "$bench" --buffer "$buffer" "$5" 0 | cut -d' ' -f1)
            echo "$ours $ours_startup $theirs $theirs_startup" | awk -v buffer="$buffer" -v check="$ours_check" '{
                printf "    %5d B records: cpu %.3f s (start-up %.3f s), peak %d KiB, ", buffer, $1, $3, $2
                printf "ratio to aplay: cpu %.2f, net of start-up %.2f, peak memory %.2f, %s\n",
                    ($4 > 0 ? $1 / $4 : 0), ($4 - $6 > 0 ? ($1 - $3) / ($4 - $6) : 0), $2 / $5, check
            }'
            sed 's/^/        /' "$work/ours.err"
        done
    done
}

echo "playing into an unpaced ALSA file plugin"
compare "16-bit stereo 44100 Hz PCM" "$work/play.wav" "$work/play.wav" "$work/play.raw" \
    "$work/tiny.wav" "$work/tiny.wav"
compare "MS ADPCM, 44100 Hz stereo (aplay plays libsndfile's decoding)" "$work/adpcm.wav" \
    "$work/adpcm-decoded.wav" "$work/adpcm-decoded.raw" "$work/tiny-adpcm.wav" "$work/tiny-adpcm-decoded.wav"
