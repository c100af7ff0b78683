#!/usr/bin/env bash
# The table of our costs against the peers, measured in one run: each
# comparison script in turn, paired and checked as it is, and at the end one
# table of the median ratios (ours / peer, CPU time), for BUILD and, given a
# second build, for OTHER_BUILD measured in the same rounds, side by side:
#   - recording (record_bench, 8096-byte records) against arecord with
#     matched periods, on a disk and on a tmpfs;
#   - the recorder window recording, CPU per second of audio, against arecord
#     and against arecord -V stereo, on a disk and on a tmpfs;
#   - playing PCM (play_bench, 2048- and 8192-byte records) against aplay at
#     its defaults and with matched periods, on a disk and on a tmpfs;
#   - the recorder window idle with its meters on a real-time source against
#     arecord -V stereo with matched periods.
# Each script's own output goes to standard error as it comes; it says what it
# compares and that every run's output was checked.
#
#     bench/compare_all_peers.sh BUILD [OTHER_BUILD]
# The lengths and counts (the defaults are the full forms):
#     NV_RECORD_MINUTES=10 NV_WINDOW_MINUTES=10 NV_PLAY_MINUTES=6 NV_IDLE_SECONDS=120
#     NV_PAIRS=9 NV_WINDOW_PAIRS=3 NV_IDLE_PAIRS=3
# The disk's scratch folder is made in NV_DISK_DIR (/var/tmp), the tmpfs's in
# NV_TMPFS_DIR (/dev/shm).
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 BUILD [OTHER_BUILD]" >&2; exit 2; }
build=$1
other=${2:-}
here=$(dirname "$0")
. "$here/compare_helpers.sh"
record_minutes=${NV_RECORD_MINUTES:-10}
window_minutes=${NV_WINDOW_MINUTES:-10}
play_minutes=${NV_PLAY_MINUTES:-6}
idle_seconds=${NV_IDLE_SECONDS:-120}
idle_pairs=${NV_IDLE_PAIRS:-3}
pairs=${NV_PAIRS:-9}
window_pairs=${NV_WINDOW_PAIRS:-3}
disk=${NV_DISK_DIR:-/var/tmp}
tmpfs=${NV_TMPFS_DIR:-/dev/shm}

NV_RATIOS=$(mktemp)
export NV_RATIOS
trap 'rm -f "$NV_RATIOS"' EXIT

# run FOLDER SCRIPT ARGS...: one comparison with its scratch folder in FOLDER,
# its ratios marked with FOLDER's file system.
run() {
    local folder=$1 fs before
    shift
    fs=$(file_system "$folder")
    before=$(wc -l <"$NV_RATIOS")
    TMPDIR=$folder "$@" >&2
    sed -i "$((before + 1)),\$ s/^/$fs|/" "$NV_RATIOS"
}
for folder in "$disk" "$tmpfs"; do
    run "$folder" "$here/compare_arecord.sh" "$build" "$record_minutes" "$pairs" ${other:+"$other/bench/record_bench"}
    run "$folder" "$here/compare_window_arecord.sh" "$build" "$window_minutes" "$window_pairs" ${other:+"$other"}
    run "$folder" "$here/compare_aplay.sh" "$build" "$play_minutes" "$pairs" ${other:+"$other/bench/play_bench"}
done
run "$tmpfs" "$here/compare_window_idle.sh" "$build" "$idle_seconds" "$idle_pairs" ${other:+"$other"}

# row TEXT SCRIPT LABEL OURS_SIDE OTHER_SIDE PEER: one line of the table, a
# column a file system.
row() {
    local cells="" fs ours theirs
    for fs in $(file_system "$disk") $(file_system "$tmpfs"); do
        ours=$(awk -F'|' -v f="$fs" -v s="$2" -v l="$3" -v a="$4" -v p="$6" \
            '$1 == f && $2 == s && $3 == l && $4 == a && $5 == p { print $6; exit }' "$NV_RATIOS")
        theirs=$(awk -F'|' -v f="$fs" -v s="$2" -v l="$3" -v a="$5" -v p="$6" \
            '$1 == f && $2 == s && $3 == l && $4 == a && $5 == p { print $6; exit }' "$NV_RATIOS")
        cells="$cells | ${ours:-—}${other:+ / ${theirs:-—}}"
    done
    echo "| $1$cells |"
}
echo
echo "median ratio ours / peer of CPU time, $pairs pairs ($window_pairs for the window's recording, $idle_pairs idle);" \
    "${other:+each cell: $build / $other}"
echo "| work | on $(file_system "$disk") ($disk) | on $(file_system "$tmpfs") ($tmpfs) |"
echo "|---|---|---|"
row "record $record_minutes min, record_bench vs arecord --period-size=2024" compare_arecord.sh "$record_minutes min, CPU" ours other arecord
row "the window recording $window_minutes min, CPU a second of audio, vs arecord" compare_window_arecord.sh \
    "CPU a second of audio, whole processes" window other arecord
row "the same, vs arecord -V stereo" compare_window_arecord.sh "CPU a second of audio, whole processes" window other arecord_meters
row "the same net of the window's start-up, vs arecord" compare_window_arecord.sh "    net of the window's start-up" \
    window-net other-net arecord
for size in 2048 8192; do
    row "play $play_minutes min PCM, $size-byte records, vs aplay at its defaults" compare_aplay.sh "    CPU" \
        "ours_$size" "other_$size" aplay
    row "play $play_minutes min PCM, $size-byte records, vs aplay with matched periods" compare_aplay.sh "    CPU" \
        "ours_$size" "other_$size" "aplay_$size"
done
row "the window idle ${idle_seconds} s with meters on a real-time source vs arecord -V stereo (matched periods)" \
    compare_window_idle.sh "share of a core" window other arecord_meters
