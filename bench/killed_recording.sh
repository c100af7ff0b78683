#!/bin/sh
# Kills a recording process with SIGKILL at random moments 1 to 6 s into its
# recording, RUNS times, alternating window and thread mode, and reads each
# file it left with sndfile-info, soxi, ffprobe and our reader. The program
# (tests/programs/recording_until_killed) records a paced virtual ramp and
# reports the bytes it has written; every reader must see all of them but at
# most the last second, and every sample it decodes must be the ramp's.
# Prints one row a run: what was written and what each reader saw, in
# seconds, and whether the samples are the source's.
#
#     bench/killed_recording.sh [BUILD_DIR] [RUNS]
set -eu

build=${1:-build}
runs=${2:-20}
program=$build/tests/recording_until_killed
[ -x "$program" ] || { echo "no $program: build the recording_until_killed target first" >&2; exit 1; }
for tool in sndfile-info sndfile-convert soxi sox ffprobe ffmpeg; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { awk -v frames="$1" 'BEGIN { printf "%.3f", frames / 44100 }'; }
# "yes" when the raw samples just decoded are the ramp's.
ramp() { "$program" ramp "$work/decoded.raw" | awk '{ print ($2 == "ramp") ? "yes" : "NO" }'; }

failures=0
printf "%4s %-7s %9s %9s %9s %9s %9s  %s\n" run mode written sndfile soxi ffprobe ours "samples equal the source"
run=1
while [ "$run" -le "$runs" ]; do
    mode=window
    [ $((run % 2)) -eq 0 ] && mode=thread
    wave="$work/run$run.wav"
    "$program" record "$mode" "$wave" >"$work/report" &
    pid=$!
    sleep "$(awk -v seed="$run$$" 'BEGIN { srand(seed); printf "%.3f", 1 + 5 * rand() }')"
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    written=$(awk '/^written / { bytes = $2 } END { print bytes / 4 }' "$work/report")

    sndfile=$(sndfile-info "$wave" | awk -F: '/^Frames/ { gsub(/ /, "", $2); print $2 }')
    sndfile-convert -pcm16 "$wave" "$work/decoded.raw" >/dev/null 2>&1 && sndfile_ok=$(ramp) || sndfile_ok=NO
    soxi=$(soxi -s "$wave")
    sox "$wave" -t raw "$work/decoded.raw" 2>/dev/null && sox_ok=$(ramp) || sox_ok=NO
    probe=$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$wave")
    ffmpeg -v error -y -i "$wave" -f s16le "$work/decoded.raw" && ffmpeg_ok=$(ramp) || ffmpeg_ok=NO
    ours=$("$program" read "$wave")
    ours_frames=${ours%% *}
    ours_ok=NO
    [ "${ours#* }" = ramp ] && ours_ok=yes

    verdict="sndfile $sndfile_ok, sox $sox_ok, ffmpeg $ffmpeg_ok, ours $ours_ok"
    for seen in "${sndfile:-0}" "${soxi:-0}" "${probe:-0}" "${ours_frames:-0}"; do
        if [ "$seen" -gt "$written" ] || [ $((written - seen)) -gt 44100 ]; then verdict="$verdict; A READER MISSES MORE THAN 1 s"; fi
    done
    case "$verdict" in *NO* | *MISSES*) failures=$((failures + 1)) ;; esac
    printf "%4d %-7s %9s %9s %9s %9s %9s  %s\n" "$run" "$mode" "$(seconds "$written")" "$(seconds "${sndfile:-0}")" \
        "$(seconds "${soxi:-0}")" "$(seconds "${probe:-0}")" "$(seconds "${ours_frames:-0}")" "$verdict"
    rm -f "$wave"
    run=$((run + 1))
done
echo "$failures of $runs runs failed"
[ "$failures" -eq 0 ]
