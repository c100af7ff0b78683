#!/bin/bash
# The time from a program's start to its main window mapped on a virtual
# display, measured from outside: the root window's map notices (xev) are
# stamped as they arrive, against the stamp taken just before the program is
# started. The recorder and, when given, a peer are started the same way, turn
# about, on DISPLAYS virtual displays started afresh, RUNS times each on each
# display after a first start each; prints each program's median and quartiles
# of the first starts on a fresh display and of the starts after them, and the
# ratios of the medians.
#
#     bench/compare_window_start.sh [BUILD_DIR] [RUNS] [DISPLAYS] [PEER_COMMAND PEER_TITLE]
#     bench/compare_window_start.sh build 10 5 audacity Audacity
#
# Needs xvfb-run, xev and xdotool. NV_START_TRACE=1 in the environment makes
# the recorder print the time of each step of its start too.
set -eu

build=$(cd "${1:-build}" && pwd)
runs=${2:-10}
displays=${3:-3}
peer=${4:-}
peer_title=${5:-}
program=$build/app/NorvaneAudioRecorder
[ -x "$program" ] || { echo "no $program: build NorvaneAudioRecorder first" >&2; exit 1; }

# Each display's starts, in a run of this script on it.
if [ -n "${NV_START_RESULTS:-}" ]; then
    results=$NV_START_RESULTS
else
    command -v xvfb-run >/dev/null || { echo "xvfb-run is missing" >&2; exit 1; }
    results=$(mktemp -d)
    trap 'rm -rf "$results"' EXIT
    for _ in $(seq "$displays"); do
        NV_START_RESULTS=$results xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
    done
    # Median and quartiles of a file of numbers.
    summary() {
        sort -n "$1" | awk '{ v[NR] = $1 } END {
            printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)], v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'
    }
    report() {  # NAME FILE_STEM
        read -r first first_low first_high <<<"$(summary "$results/$2.first")"
        read -r later later_low later_high <<<"$(summary "$results/$2.later")"
        echo "$1: first start on a fresh display: median $first ms (quartiles $first_low, $first_high);" \
            "later starts: median $later ms (quartiles $later_low, $later_high)"
        eval "$2_first=$first $2_later=$later"
    }
    echo "to the window mapped, over $displays displays of $runs starts each after the first"
    report recorder ours
    if [ -n "$peer" ]; then
        report "$peer" theirs
        awk -v a="$ours_first" -v b="$theirs_first" -v c="$ours_later" -v d="$theirs_later" \
            'BEGIN { printf "ratio recorder / peer: first starts %.2f, later starts %.2f\n", a / b, c / d }'
    fi
    exit 0
fi
for tool in xev xdotool; do
    command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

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

# Both, turn about: first the first start of each on this display.
both() {  # SUFFIX
    start_once "Norvane Audio Recorder" "$program" >>"$results/ours.$1"
    if [ -n "$peer" ]; then start_once "$peer_title" $peer >>"$results/theirs.$1"; fi
}
both first
for _ in $(seq "$runs"); do both later; done
