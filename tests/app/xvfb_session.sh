# Helpers of the scripts that drive the real program on a virtual display:
# waits on a condition (never for a fixed time), windows by title, settled
# screenshots and the state of track files. Sourced; the caller sets
# capture_bytes to the size of the capture file before it waits on tracks.
limit=${NV_SESSION_STEP_LIMIT:-120}  # seconds any one step may take on a loaded machine

fail() { echo "$*" >&2; exit 1; }

# Polls until the command succeeds; the bound only guards against a hang.
wait_until() {
    local what=$1 deadline=$((SECONDS + limit))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || fail "gave up waiting: $what"
        sleep 0.02
    done
}

visible_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
window_up() { [ -n "$(visible_window "$1")" ]; }
window_gone() { [ -z "$(visible_window "$1")" ]; }

# A screenshot as the screen is now (a recording changes it all the time).
shots=0
live_shot() { import -window root "shot-$((++shots))-$1.png"; }
# The same, taken beside what follows; $! is the shot's process.
live_shot_beside() {
    shots=$((shots + 1))
    import -window root "shot-$shots-$1.png" &
}
# A screenshot once the screen has settled: two shots in a row the same.
shot() {
    local name=shot-$((++shots))-$1.png deadline=$((SECONDS + limit))
    import -window root "$name"
    while :; do
        import -window root next.png
        cmp -s "$name" next.png && break
        mv next.png "$name"
        ((SECONDS < deadline)) || fail "the screen did not settle for $name"
    done
    rm -f next.png
}

# Whether a track file is finished: its "fact" chunk, written when the
# recording of it ends, follows the data.
finished() { [ -f "$1" ] && [ "$(tail -c 12 "$1" | head -c 4 | tr -d '\0')" = fact ]; }
# Whether a track holds the whole capture file and more: the file sound card
# is unpaced and gives silence once the file is read.
longer_than_source() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -gt $((capture_bytes + 4096)) ]; }


# A menu is a popup window of the program's: while no dialog is up, any
# window of its but the main one ($main, set by the caller).
menu_up() {
    local w
    for w in $(xdotool search --onlyvisible --classname NorvaneAudioRecorder 2>/dev/null); do
        [ "$w" != "$main" ] && return 0
    done
    return 1
}
menu_gone() { ! menu_up; }
