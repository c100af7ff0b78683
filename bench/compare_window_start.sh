#!/bin/bash
# The time from a program's start to its main window mapped on a virtual
# display, measured from outside: the root window's map notices (xev) are
# stamped as they arrive, against the stamp taken just before the program is
# started. The recorder and, when given, a peer are started the same way,
# turn about, RUNS times each after one start each to warm the caches; prints
# each program's median, quartiles and the ratio of the medians.
#
#     bench/compare_window_start.sh [BUILD_DIR] [RUNS] [PEER_COMMAND PEER_TITLE]
#     bench/compare_window_start.sh build 30 audacity Audacity
#
# Needs xvfb-run, xev and xdotool. NV_START_TRACE=1 in the environment makes
# the recorder print the time of each step of its start too.
set -eu

if [ -z "${NV_START_DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "xvfb-run is missing" >&2; exit 1; }
    exec env NV_START_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
for tool in xev xdotool; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
peer=${3:-}
peer_title=${4:-}
program=$build/app/NorvaneAudioRecorder
[ -x "$program" ] || { echo "no $program: build NorvaneAudioRecorder first" >&2; exit 1; }

work=$(mktemp -d)
xev_pid=
cleanup() {
    [ -n "$xev_pid" ] && kill "$xev_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The recorder starts on the project's file sound card, in a folder of its
# own, with settings of its own (made by the warming start).
head -c 1764000 /dev/zero >"$work/capture.raw"
export ALSA_CONFIG_PATH
ALSA_CONFIG_PATH=$(cd "$(dirname "$0")/.." && pwd)/scripts/alsa-file-sound-card.conf
export XDG_CONFIG_HOME=$work/config
cd "$work"

mkfifo "$work/maps"
xev -root -event substructure >"$work/maps" &
xev_pid=$!
exec 3<"$work/maps"

# Drops the notices left from the previous program.
drain() {
    while read -r -t 0.2 _ <&3; do :; done
}

# One start of COMMAND...; prints the milliseconds to the first map of a
# top-level window titled TITLE (the window manager's stand-in: none runs).
start_once() {
    local title=$1
    shift
    drain
    local started=$EPOCHREALTIME
    "$@" >/dev/null 2>>"$work/stderr" &
    local pid=$! line mapped window
    while read -r line <&3; do
        case $line in
        MapNotify*)
            mapped=$EPOCHREALTIME
            read -r line <&3
            case $line in
            *"override NO"*)
                window=${line#*window }
                window=${window%%,*}
                case $(xdotool getwindowname "$window" 2>/dev/null) in
                *"$title"*) break ;;
                esac
                ;;
            esac
            ;;
        esac
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v a="$started" -v b="$mapped" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

: >"$work/ours"
: >"$work/theirs"
start_once "Norvane Audio Recorder" "$program" >/dev/null
[ -n "$peer" ] && start_once "$peer_title" $peer >/dev/null
for _ in $(seq "$runs"); do
    start_once "Norvane Audio Recorder" "$program" >>"$work/ours"
    [ -n "$peer" ] && start_once "$peer_title" $peer >>"$work/theirs"
done

# Median and quartiles of a file of numbers.
summary() {
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)], v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'
}
read -r ours_median ours_low ours_high <<<"$(summary "$work/ours")"
echo "recorder: median $ours_median ms to the window mapped (quartiles $ours_low, $ours_high) over $runs starts"
if [ -n "$peer" ]; then
    read -r theirs_median theirs_low theirs_high <<<"$(summary "$work/theirs")"
    echo "$peer: median $theirs_median ms (quartiles $theirs_low, $theirs_high)"
    awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { printf "ratio recorder / peer: %.2f\n", a / b }'
fi
