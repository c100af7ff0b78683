#!/bin/bash
# The time from a program's start to its main window mapped on a virtual
# display, measured from outside: the root window's map notices (xev) are
# stamped as they arrive, against the stamp taken just before the program is
# started. A program's main window is the first top-level window mapped whose
# whole title (spaces around it aside) is the one given: a splash or
# progress window whose title only holds the program's name ("Audacity is
# starting up...") does not count, nor does a dialog mapped after the main
# window. The recorder and, when given, a peer are started the same way, turn
# about (on odd displays and in odd rounds the recorder first, else the peer),
# on DISPLAYS virtual displays started afresh, RUNS times each on each display
# after a first start each; prints each program's median and quartiles of the
# first starts on a fresh display and of the starts after them, the size of
# the window taken, and the ratios of the medians and the median of the
# rounds' ratios.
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
. "$(dirname "$0")/compare_helpers.sh"
built "$program"

# Each display's starts, in a run of this script on it.
if [ -n "${NV_START_RESULTS:-}" ]; then
    results=$NV_START_RESULTS
else
    needs xvfb-run
    results=$(mktemp -d)
    trap 'rm -rf "$results"' EXIT
    echo "compares: the time from start to the main window mapped on a fresh virtual display, the recorder" \
        "(\"Norvane Audio Recorder\")${peer:+ against $peer (\"$peer_title\")}, $displays displays of 1 + $runs starts"
    for display in $(seq "$displays"); do
        NV_START_DISPLAY=$display NV_START_RESULTS=$results xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
    done
    work=$results
    report() {  # NAME STEM
        read -r first first_low first_high <<<"$(quartiles "$results/runs.$2_first")"
        read -r later later_low later_high <<<"$(quartiles "$results/runs.$2_later")"
        echo "$1: first start on a fresh display: median $first ms (quartiles $first_low, $first_high);" \
            "later starts: median $later ms (quartiles $later_low, $later_high)"
        echo "    the window taken: $(sort -u "$results/$2.window")"
    }
    report recorder ours
    if [ -n "$peer" ]; then
        report "$peer" theirs
        for starts in first later; do
            read -r r low high <<<"$(ratio "ours_$starts" "theirs_$starts")"
            echo "$starts starts: median of the rounds' ratios recorder / $peer $r (from $low to $high)"
        done
    fi
    exit 0
fi
needs xev xdotool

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
# top-level window whose title is TITLE (the window manager's stand-in: none
# runs), and leaves that window's title and size in $results/STEM.window.
# A title set only after the map is waited for a little.
start_once() {  # STEM TITLE COMMAND...
    local stem=$1 title=$2
    shift 2
    drain
    local started=$EPOCHREALTIME
    "$@" >/dev/null 2>>"$work/stderr" &
    local pid=$! line mapped window name tries
    while read -r -t 60 line <&3 || { echo "no window titled \"$title\" within 60 s: $*" >&2; exit 1; }; do
        case $line in
        MapNotify*)
            mapped=$EPOCHREALTIME
            read -r line <&3
            case $line in
            *"override NO"*)
                window=${line#*window }
                window=${window%%,*}
                tries=0 name=""
                while [ -z "$name" ] && [ "$tries" -lt 20 ]; do
                    name=$(xdotool getwindowname "$window" 2>/dev/null | sed 's/^ *//; s/ *$//') || true
                    [ -n "$name" ] || sleep 0.005
                    tries=$((tries + 1))
                done
                if [ "$name" = "$title" ]; then
                    echo "\"$name\" $(xdotool getwindowgeometry "$window" 2>/dev/null | awk '/Geometry/ { print $2 }')" \
                        >>"$results/$stem.window"
                    break
                fi
                ;;
            esac
            ;;
        esac
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v a="$started" -v b="$mapped" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
}

# Both, turn about: first the first start of each on this display, the
# recorder first on odd displays and in odd rounds.
both() {  # SUFFIX ROUND
    if [ -z "$peer" ] || [ $((($2 + ${NV_START_DISPLAY:-1}) % 2)) -eq 0 ]; then
        start_once ours "Norvane Audio Recorder" "$program" >>"$results/runs.ours_$1"
        [ -z "$peer" ] || start_once theirs "$peer_title" $peer >>"$results/runs.theirs_$1"
    else
        start_once theirs "$peer_title" $peer >>"$results/runs.theirs_$1"
        start_once ours "Norvane Audio Recorder" "$program" >>"$results/runs.ours_$1"
    fi
}
both first 1
for round in $(seq "$runs"); do both later "$round"; done
