#!/usr/bin/env bash
# Checks the comparison scripts' shared helper on small fixtures: the order
# of the rounds, the paired ratios and medians, and that each check of a
# run's output tells a wrong output from a right one.
set -euo pipefail
. "$(dirname "$0")/compare_helpers.sh"
make_work
failures=0
expect() {  # WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected \"$2\", got \"$3\""
        failures=$((failures + 1))
    fi
}

# Rounds alternate their order, and each side's figures stay in its file.
figure=0
for side in a b c; do eval "run_$side() { echo $side >>\"\$work/order\"; figure=\$((figure + 1)); echo \$figure >\"\$work/time\"; }"; done
paired 3 a b c
expect "the order of three rounds" "a b c c b a a b c" "$(tr '\n' ' ' <"$work/order" | sed 's/ $//')"
expect "a's figures, one a round" "1 6 7" "$(tr '\n' ' ' <"$work/runs.a" | sed 's/ $//')"

# Ratios are taken round by round, then their median: not a ratio of medians.
printf '%s\n' 2 4 9 >"$work/runs.ours"
printf '%s\n' 1 1 3 >"$work/runs.peer"
expect "the median of paired ratios, with the lowest and highest" "3.00 2.00 4.00" "$(ratio ours peer)"
expect "the median of a column" "4" "$(median "$work/runs.ours")"
expect "median and quartiles" "4 2 9" "$(quartiles "$work/runs.ours")"

# A failing command ends the script with its errors shown; a finished one
# leaves its CPU seconds, peak memory and wall seconds.
if (timed sh -c 'echo why >&2; exit 3') 2>"$work/failed"; then expect "a failed command stops" stopped went-on; fi
expect "a failed command's errors are shown" "why" "$(tail -1 "$work/failed")"
timed sh -c 'exit 0'
expect "the figures of a finished command" "3 numbers" \
    "$(awk 'NF == 3 && $1 >= 0 && $2 > 0 && $3 >= 0 { print "3 numbers" }' "$work/time")"

# Each check against a fixture: sixteen frames of a ramp, and outputs made from it.
checked() {  # CHECK ARGS...: the verdict the check records
    : >"$work/checks"
    "$@" 2>/dev/null
    cut -d' ' -f1 "$work/checks"
}
for i in $(seq 0 63); do printf "\\x$(printf %02x "$i")"; done >"$work/ramp.raw"
cp "$work/ramp.raw" "$work/same.raw"
{ cat "$work/ramp.raw"; head -c 8 /dev/zero; } >"$work/padded.raw"
head -c 60 "$work/ramp.raw" >"$work/short.raw"
{ head -c 20 "$work/ramp.raw"; printf '\x77'; tail -c 43 "$work/ramp.raw"; } >"$work/changed.raw"
# Sample 5 (bytes 10 and 11) three steps up.
{ head -c 10 "$work/ramp.raw"; printf '\x0d\x0b'; tail -c 52 "$work/ramp.raw"; } >"$work/three-steps.raw"
while read -r verdict what; do
    # shellcheck disable=SC2086
    expect "$what" "$verdict" "$(checked $what)"
done <<CASES
OK      check_same same $work/ramp.raw $work/same.raw
DIFFERS check_same changed $work/ramp.raw $work/changed.raw
DIFFERS check_same short $work/ramp.raw $work/short.raw
DIFFERS check_same padded $work/ramp.raw $work/padded.raw
OK      check_same padded $work/ramp.raw $work/padded.raw 8
DIFFERS check_same padded $work/ramp.raw $work/padded.raw 4
OK      check_prefix longer $work/short.raw $work/ramp.raw 60 64
DIFFERS check_prefix changed $work/ramp.raw $work/changed.raw 60 64
DIFFERS check_prefix length $work/short.raw $work/ramp.raw 60 68
OK      check_close same $work/ramp.raw $work/same.raw 0
OK      check_close three $work/ramp.raw $work/three-steps.raw 3
DIFFERS check_close three $work/ramp.raw $work/three-steps.raw 2
DIFFERS check_close short $work/ramp.raw $work/short.raw 3
OK      check_close short $work/ramp.raw $work/short.raw 3 1
CASES

# The summary fails when a check failed, and names it.
: >"$work/checks"
check_verdict "first run" OK
expect "a summary of good checks" "every run's output checked: 1 of 1 as expected" "$(checks_summary)"
check_verdict "second run" "3 bytes more" 2>/dev/null
if checks_summary >"$work/summary"; then expect "a summary with a failed check fails" failed passed; fi
expect "the failed check named" "    second run: 3 bytes more" "$(tail -1 "$work/summary")"

[ "$failures" -eq 0 ] && echo "all helper checks passed"
exit "$failures"
