# shellcheck shell=bash
# What the comparison scripts share, sourced by them (bash): their scratch
# folder, unpaced ALSA PCMs (the file plugin over a null PCM), the timing of
# one whole process, runs in pairs in alternating order with their medians,
# and the checks of every run's output.
#
# The scratch folder is made under $TMPDIR (/tmp when unset), so that
# TMPDIR=/dev/shm measures on a tmpfs and TMPDIR=<a folder on a disk> on it.

# Ends the script unless every program named is installed.
needs() {
    local tool
    for tool; do command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }; done
}

# Ends the script unless every program given by its path has been built.
built() {
    local one
    for one; do [ -x "$one" ] || { echo "no $one: build the $(basename "$one") target first" >&2; exit 1; }; done
}

# Makes $work, removed when the script ends.
make_work() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    : >"$work/checks"
}

# The one line at the top of a comparison's output: what it compares.
compares() { echo "compares: $*"; }

# The file system of a folder ("ext4", "tmpfs", ...).
file_system() { findmnt -n -o FSTYPE -T "$1" | head -1; }

# Prints a file-plugin PCM over the null PCM: NAME OUT_FILE [DESCRIPTION
# [IN_FILE]]. A description, the hint's "name|IOID" text, lists the PCM.
alsa_file_pcm() {
    printf 'pcm.%s {\n    type file\n    slave.pcm "null"\n    format "raw"\n    file "%s"\n' "$1" "$2"
    if [ -n "${4:-}" ]; then printf '    infile "%s"\n' "$4"; fi
    if [ -n "${3:-}" ]; then printf '    hint {\n        show on\n        description "%s"\n    }\n' "$3"; fi
    printf '}\n'
}

# Writes $work/asound.conf, the null PCM followed by the PCMs given, and
# points ALSA at it.
use_alsa_config() {
    printf 'pcm.null {\n    type null\n}\n%s\n' "$1" >"$work/asound.conf"
    export ALSA_CONFIG_PATH="$work/asound.conf"
}

# The playback setup: "nvspeaker", which the peers name, and the default
# PCM, our device 0, both write $work/out.raw.
use_alsa_speaker() {
    use_alsa_config "$(alsa_file_pcm nvspeaker "$work/out.raw" "Bench speaker|IOIDOutput")
$(alsa_file_pcm default "$work/out.raw")"
}

# The capture setup: "nvsource", which the peers name, and the default PCM,
# our device 0, both read $work/source.raw.
use_alsa_source() {
    use_alsa_config "$(alsa_file_pcm nvsource /dev/null "Bench source|IOIDInput" "$work/source.raw")
$(alsa_file_pcm default /dev/null "" "$work/source.raw")"
}

# Runs one whole process (a pipe is timed whole as sh -c '...'), its output
# dropped and its errors kept in $work/stderr, and leaves
# "cpu_seconds peak_kib wall_seconds" in $work/time: the CPU time (user +
# system) of it and of every child it waited for, to the millisecond, and
# the largest resident size among them. When it fails, shows its errors and
# exits.
timed() {
    local TIMEFORMAT='%3U %3S %3R' times
    times=$({ time /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/stderr"; } 2>&1) || {
        echo "failed: $*" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    echo "$times $(tail -1 "$work/peak")" | awk '{ printf "%.3f %d %.3f\n", $1 + $2, $4, $3 }' >"$work/time"
}

# paired PAIRS SIDE...: runs the sides' runs in pairs (a round of one run of
# each side), in the order given in odd rounds and in the reverse order in
# even ones, so that neither side always runs first or on a machine warmed
# by the other. A side's run is the function run_SIDE, which times its
# process with `timed` (or leaves a line of figures of its own in
# $work/time, the compared one first) and checks its output; its line is
# appended to $work/runs.SIDE, one line a round.
paired() {
    local pairs=$1 round=1 side order
    shift
    for side; do : >"$work/runs.$side"; done
    while [ "$round" -le "$pairs" ]; do
        order="$*"
        if [ $((round % 2)) -eq 0 ]; then order=$(printf '%s\n' "$@" | tac | tr '\n' ' '); fi
        for side in $order; do
            pair_round=$round "run_$side"
            cat "$work/time" >>"$work/runs.$side"
        done
        round=$((round + 1))
    done
}

# The median of a column (1 by default) of a file of figures, the lower
# middle value of an even count.
median() {
    awk -v c="${2:-1}" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The median and the lower and upper quartiles of a file of figures.
quartiles() {
    sort -g "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)], v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'
}

# ratio SIDE PEER [COLUMN]: the median of the rounds' ratios of SIDE's figure
# to PEER's figure of the same round, then the lowest and the highest ratio.
ratio() {
    paste -d' ' <(awk -v c="${3:-1}" '{ print $c }' "$work/runs.$1") <(awk -v c="${3:-1}" '{ print $c }' "$work/runs.$2") |
        awk '{ printf "%.4f\n", ($2 > 0 ? $1 / $2 : 0) }' | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# say_ratio LABEL SIDE PEER [UNIT]: one line with SIDE's and PEER's medians
# and the median of their paired ratios. With $NV_RATIOS naming a file, also
# appends "script|label|side|peer|ratio" to it, for a table of several runs.
say_ratio() {
    local r low high
    read -r r low high <<<"$(ratio "$2" "$3")"
    [ -z "${NV_RATIOS:-}" ] || echo "$(basename "$0")|$1|$2|$3|$r" >>"$NV_RATIOS"
    printf '%s: %s %s %s against %s %s %s: median ratio %s (pairs from %s to %s), %d pairs\n' "$1" \
        "$2" "$(median "$work/runs.$2")" "${4:-s}" "$3" "$(median "$work/runs.$3")" "${4:-s}" "$r" "$low" "$high" \
        "$(wc -l <"$work/runs.$2")"
}

# Records a check's verdict: check_verdict WHO OK|"WHAT DIFFERS". A failed
# check is shown at once; checks_summary tells them all at the end.
check_verdict() {
    if [ "$2" = OK ]; then
        echo "OK $1" >>"$work/checks"
    else
        echo "DIFFERS $1: $2" >>"$work/checks"
        echo "DATA DIFFERS: $1: $2" >&2
    fi
}

# check_same WHO EXPECTED OUTPUT [PADDING_BYTES]: OUTPUT's bytes equal
# EXPECTED's, followed by at most PADDING_BYTES more (0 by default: aplay
# fills its last period with silence).
check_same() {
    local size written
    size=$(stat -c %s "$2")
    written=$(stat -c %s "$3")
    if [ "$written" -lt "$size" ]; then
        check_verdict "$1" "$written bytes where $size were expected"
    elif [ "$written" -gt $((size + ${4:-0})) ]; then
        check_verdict "$1" "$((written - size)) bytes more than the $size expected"
    elif ! cmp -s -n "$size" "$2" "$3"; then
        check_verdict "$1" "$(cmp -n "$size" "$2" "$3" | sed 's/.*: //')"
    else
        check_verdict "$1" OK
    fi
}

# check_prefix WHO EXPECTED OUTPUT BYTES OUTPUT_BYTES: OUTPUT holds
# OUTPUT_BYTES, and its first BYTES are EXPECTED's first BYTES (a recording
# that goes on past the end of its source).
check_prefix() {
    local written
    written=$(stat -c %s "$3")
    if [ "$written" -ne "$5" ]; then
        check_verdict "$1" "$written bytes where $5 were expected"
    elif ! cmp -s -n "$4" "$2" "$3"; then
        check_verdict "$1" "$(cmp -n "$4" "$2" "$3" | sed 's/.*: //')"
    else
        check_verdict "$1" OK
    fi
}

# check_close WHO EXPECTED OUTPUT MAX_STEPS [FRAMES_APART]: two raw 16-bit
# stereo 44100 Hz files hold the same number of frames (give or take
# FRAMES_APART, 0 by default), and over the shorter one's length no sample
# differs by more than MAX_STEPS steps: for decoders and resamplers that
# differ by a few.
check_close() {
    local size written steps
    size=$(stat -c %s "$2")
    written=$(stat -c %s "$3")
    if [ "$written" -lt $((size - 4 * ${5:-0})) ] || [ "$written" -gt $((size + 4 * ${5:-0})) ]; then
        check_verdict "$1" "$((written / 4)) frames where $((size / 4)) were expected"
        return
    fi
    local raw=(-t raw -r 44100 -c 2 -b 16 -e signed-integer)
    steps=$(sox -m -v 1 "${raw[@]}" "$2" -v -1 "${raw[@]}" "$3" -n trim 0 "$(((written < size ? written : size) / 4))s" \
        stats 2>&1 | awk '/^Max level/ { m = $3 } /^Min level/ { n = -$3 } END { printf "%.0f", (m > n ? m : n) * 32768 }')
    if [ "$steps" -le "$4" ]; then check_verdict "$1" OK; else check_verdict "$1" "samples differ by up to $steps steps"; fi
}

# One line on every check made; fails when one of them failed.
checks_summary() {
    local all failed
    all=$(wc -l <"$work/checks")
    failed=$(grep -c '^DIFFERS' "$work/checks" || true)
    if [ "$failed" -eq 0 ]; then
        echo "every run's output checked: $all of $all as expected"
    else
        echo "OUTPUT DIFFERS in $failed of $all runs:"
        grep '^DIFFERS' "$work/checks" | sed 's/^DIFFERS /    /'
        return 1
    fi
}
