#!/usr/bin/env bash
# Makes a short sample album for the real-time file sound card: four pieces
# of 12 s (chords and tones of different colours), each followed by 3 s of
# silence, as raw 16-bit little-endian stereo at 44100 Hz, the card's format.
# Long enough pieces and quiet gaps that Auto Track splits it at its gaps
# with the recorder's default settings.
#   make-sample-album.sh <file>
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raw=(-r 44100 -c 2 -b 16 -e signed -t raw)
pieces=(
    "synth 12 sine 262 sine 392 tremolo 2 40"
    "synth 12 sine 330 sine 495 fade q 0.5 12 1"
    "synth 12 square 220 square 277 vol 0.5 lowpass 900 tremolo 5 60"
    "synth 12 triangle 392 sine 523 fade h 1 12 2"
)
: >"$work/album.raw"
for n in "${!pieces[@]}"; do
    sox -n "${raw[@]}" "$work/gap.raw" trim 0 3
    # shellcheck disable=SC2086
    sox -n "${raw[@]}" "$work/piece.raw" ${pieces[$n]} vol 0.5
    cat "$work/piece.raw" "$work/gap.raw" >>"$work/album.raw"
done
mv "$work/album.raw" "$out"
