#!/usr/bin/env bash
# Installs what is missing, builds and starts the recorder in the folder it
# was called from: that folder is where the tracks and the settings trace go
# until an output folder is chosen.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
(
    cd "$root"
    bash scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$(nproc)" --target NorvaneAudioRecorder >/dev/null
)
exec "$root/build/app/NorvaneAudioRecorder" "$@"
