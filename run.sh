#!/usr/bin/env bash
# Installs what is missing, builds and starts the recorder in the folder it
# was called from: that folder is where the tracks and the settings trace go
# until an output folder is chosen.
#
# On a machine without a sound card (and without an ALSA configuration of
# the caller's in ALSA_CONFIG_PATH) the program runs on the project's
# real-time file sound card: recording plays capture.raw of this folder (a
# sample album, made here at the first start) and playing writes
# playback.raw, both in real time.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
card_module=$root/build/platform/wave/realtime_card/libasound_module_pcm_nvrealtime.so
(
    cd "$root"
    bash scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target NorvaneAudioRecorder asound_module_pcm_nvrealtime >/dev/null
)

# ALSA lists the cards it drives in /proc/asound/cards (absent without any).
has_card() { [ -r /proc/asound/cards ] && grep -q '^ *[0-9]' /proc/asound/cards; }

if [ -z "${ALSA_CONFIG_PATH:-}" ] && ! has_card; then
    [ -f capture.raw ] || bash "$root/scripts/make-sample-album.sh" capture.raw
    export ALSA_CONFIG_PATH=$root/scripts/alsa-realtime-sound-card.conf NV_REALTIME_CARD_MODULE=$card_module PWD
    echo "No sound card: using the real-time file sound card (records capture.raw, plays into playback.raw, in $PWD)"
fi
exec "$root/build/app/NorvaneAudioRecorder" "$@"
