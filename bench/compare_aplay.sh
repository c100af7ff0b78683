#!/usr/bin/env bash
# Plays into the same unpaced ALSA playback PCM (the file plugin over a null
# PCM, writing a raw file) with aplay and with play_bench (wave-file stage ->
# ADPCM stage -> TMMWaveOut), whole processes, in pairs in alternating
# order, and compares their CPU time (user + system) and peak memory:
#   - a 16-bit stereo 44100 Hz PCM wave file (sox-made noise), both playing it,
#     play_bench with records of 2048 and of 8192 bytes, aplay at its defaults
#     and with periods of the same sizes (--period-size=512 and 2048);
#   - the same sound as MS ADPCM (sox-made), each decoding it: play_bench
#     itself, aplay fed by sox's decoding through a pipe (the two timed as
#     one job), and sox playing it into ALSA itself.
# Every run's output is checked: play_bench's must equal the PCM data
# (libsndfile's decoding for the ADPCM file), the peer's the PCM data (sox's
# decoding for the ADPCM file), followed by at most a second of the silence
# a player pads its last period with. play_bench also reports the
# allocations made while the ring was refilled.
#
# OTHER_BENCH, a second play_bench (say, one built from an earlier commit),
# is measured in the same pairs beside the first.
#
#     bench/compare_aplay.sh [BUILD_DIR] [MINUTES] [PAIRS] [OTHER_BENCH]
set -euo pipefail

build=${1:-build}
minutes=${2:-6}
pairs=${3:-5}
bench=$build/bench/play_bench
other=${4:-}
. "$(dirname "$0")/compare_helpers.sh"
built "$bench" ${other:+"$other"}
needs aplay sox sndfile-convert
make_work
seconds=$((minutes * 60))
sox -R -r 44100 -c 2 -n -b 16 -e signed-integer "$work/play.wav" synth "$seconds" whitenoise vol 0.5
sox "$work/play.wav" -t raw "$work/play.raw"
sox -D "$work/play.wav" -e ms-adpcm "$work/adpcm.wav"
sndfile-convert -pcm16 "$work/adpcm.wav" "$work/adpcm-sndfile.raw"
sox "$work/adpcm.wav" -t raw "$work/adpcm-sox.raw"
use_alsa_speaker

compares "CPU time of whole processes playing $minutes min into an unpaced ALSA file PCM, from $(file_system "$work"):" \
    "$bench${other:+ and $other} with 2048- and 8192-byte records against aplay at its defaults and with matched" \
    "periods, on PCM and on MS ADPCM (aplay fed by sox's decoding, and sox), $pairs pairs"

# The padding a player may add after the data: aplay fills its last period
# (5272 frames at its defaults here) with silence.
padding=$((44100 * 4))

# play_as WHO EXPECTED COMMAND...
play_as() {
    local who=$1 expected=$2
    shift 2
    rm -f "$work/out.raw"
    timed "$@"
    check_same "$who${pair_round:+ in pair $pair_round}" "$expected" "$work/out.raw" "$padding"
    case $who in *play_bench*) extra=$(($(stat -c %s "$work/out.raw") - $(stat -c %s "$expected"))) ;; esac
    grep -h "allocations" "$work/stderr" >>"$work/allocations" || true
}
run_aplay() { play_as aplay "$expected_peer" aplay -q -D nvspeaker "$file_peer"; }
run_aplay_2048() { play_as "aplay 2048" "$expected_peer" aplay -q -D nvspeaker --period-size=512 "$file_peer"; }
run_aplay_8192() { play_as "aplay 8192" "$expected_peer" aplay -q -D nvspeaker --period-size=2048 "$file_peer"; }
run_aplay_sox() {
    play_as "sox | aplay" "$expected_peer" sh -c 'sox -q "$1" -t wav -e signed-integer -b 16 - | aplay -q -D nvspeaker' sh "$file_peer"
}
run_sox() { play_as "sox" "$expected_peer" sox -q "$file_peer" -t alsa nvspeaker; }
run_ours_2048() { play_as "play_bench 2048" "$expected" "$bench" --buffer 2048 "$file" 0; }
run_ours_8192() { play_as "play_bench 8192" "$expected" "$bench" --buffer 8192 "$file" 0; }
run_other_2048() { play_as "other play_bench 2048" "$expected" "$other" --buffer 2048 "$file" 0; }
run_other_8192() { play_as "other play_bench 8192" "$expected" "$other" --buffer 8192 "$file" 0; }

ours="ours_2048 ours_8192${other:+ other_2048 other_8192}"

# compare LABEL PEER_SIDE...: the ratios of each of ours to each peer, and the memory.
compare() {
    local label=$1 side peer
    shift
    : >"$work/allocations"
    # shellcheck disable=SC2086
    paired "$pairs" "$@" $ours
    echo "$label, $minutes min:"
    for side in $ours; do
        for peer; do
            say_ratio "    CPU" "$side" "$peer"
            echo "        peak memory $(median "$work/runs.$side" 2) KiB against $(median "$work/runs.$peer" 2) KiB"
        done
    done
    sort -u "$work/allocations" | sed 's/^/    play_bench: /'
}

file=$work/play.wav file_peer=$work/play.wav expected=$work/play.raw expected_peer=$work/play.raw
compare "16-bit stereo 44100 Hz PCM" aplay aplay_2048 aplay_8192
file=$work/adpcm.wav file_peer=$work/adpcm.wav expected=$work/adpcm-sndfile.raw expected_peer=$work/adpcm-sox.raw
compare "MS ADPCM, 44100 Hz stereo" aplay_sox sox
echo "    (play_bench's last run wrote $((extra / 4)) frames more than libsndfile decodes)"
check_close "sox's decoding against libsndfile's" "$work/adpcm-sndfile.raw" "$work/adpcm-sox.raw" 2
checks_summary
