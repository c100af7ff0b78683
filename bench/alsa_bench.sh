# What the comparison scripts share, sourced after they set $work: unpaced
# ALSA PCMs (the file plugin over a null PCM) and the timing of one command.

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

# The playback setup: "nvspeaker" writes $work/out.raw; the default PCM
# writes nothing.
use_alsa_speaker() {
    use_alsa_config "$(alsa_file_pcm nvspeaker "$work/out.raw" "Bench speaker|IOIDOutput")
$(alsa_file_pcm default /dev/null)"
}

# Runs a command, its output dropped and its errors kept in $work/stderr,
# and leaves "user system peak_kib" of it in $work/time. When it fails, shows
# its errors and exits.
time_command() {
    /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        cat "$work/stderr" >&2
        exit 1
    }
}
