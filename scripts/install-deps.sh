#!/usr/bin/env bash
# Installs the Debian packages the recorder needs to build, run and test.
# Only missing packages are installed, without recommended packages.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ccache lld
  qt6-base-dev libasound2-dev
  # the window system's event queue, which a test hands key presses to
  qt6-base-private-dev
  libavcodec-dev libavformat-dev libswresample-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fonts the windows are laid out for (DejaVu Sans and its bold face) and
  # the desktop's opener of links and documents
  fonts-dejavu-core fonts-dejavu-extra xdg-utils
  # test tools: outside oracles, ALSA virtual devices, fuzzing and sanitizers
  ffmpeg sox sndfile-programs sndfile-tools alsa-utils clang libclang-rt-14-dev time
  # an independent reader of the registry file's format
  python3
  # windows under a real X server, and screenshots of them
  xvfb xauth imagemagick xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
