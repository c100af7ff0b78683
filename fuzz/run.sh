#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang in build-fuzz and
# runs each for SECONDS seconds on its corpus in build-fuzz/corpus/<name>,
# seeded with small wave files. With TOTAL, the targets share TOTAL seconds
# (each gets at most SECONDS and at least 5), so that adding targets does not
# lengthen a bounded run such as CI's. The targets run side by side, one a
# processor (NV_FUZZ_JOBS to set how many at once). Exits non-zero when any target finds a
# crash, a leak, a hang or undefined behaviour; the input is kept in
# build-fuzz/artifacts/<name>/.
#
# NV_FUZZ_BUILD_DIR names another build folder: one already configured with
# -DNV_FUZZ=ON (CI's sanitizer build, for one) is used as it is.
#
#   fuzz/run.sh SECONDS [TOTAL]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [TOTAL]}
total=${2:-}
build=${NV_FUZZ_BUILD_DIR:-build-fuzz}

if ! grep -qs '^NV_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DNV_FUZZ=ON -DNV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

if [ -n "$total" ]; then
  share=$((total / ${#targets[@]}))
  if [ "$share" -lt 5 ]; then share=5; fi
  if [ "$share" -lt "$seconds" ]; then seconds=$share; fi
fi

# Small seeds from sox: PCM of several widths and layouts, both ADPCM kinds,
# and a file with LIST/INFO texts. Made once; the corpora grow from them.
seeds="$build/seeds"
if [ ! -d "$seeds" ]; then
  mkdir -p "$seeds.tmp"
  synth() { sox -n -r "$1" -c "$2" "${@:4}" "$seeds.tmp/$3" synth 0.02 sine 440 2>/dev/null || true; }
  synth 8000 1 mono8.wav -b 8 -e unsigned-integer
  synth 11025 2 stereo16.wav -b 16 -e signed-integer
  synth 22050 1 ima.wav -e ima-adpcm
  synth 22050 2 msadpcm.wav -e ms-adpcm
  synth 8000 1 alaw.wav -e a-law
  synth 8000 3 three24.wav -b 24
  if command -v ffmpeg >/dev/null; then
    ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.02:sample_rate=8000" -ac 1 -c:a pcm_s16le \
      -metadata title=Seed -metadata artist=Norvane -y "$seeds.tmp/info.wav" || true
  fi
  mv "$seeds.tmp" "$seeds"
fi

# Undefined behaviour is a finding like a crash: stop at the first report.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Runs one target for its share of time; a finding leaves the target's name in
# $build/found.
fuzz_one() {
  local name=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1" dictionary=()
  mkdir -p "$corpus" "$artifacts"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  if [ -f "fuzz/$name.dict" ]; then dictionary=(-dict="fuzz/$name.dict"); elif [ -f fuzz/wave.dict ]; then dictionary=(-dict=fuzz/wave.dict); fi
  if ! "$build/fuzz/$name" "$corpus" "${dictionary[@]}" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" 2>"$build/$name.log" ||
      grep -q 'runtime error:' "$build/$name.log"; then
    echo "$name" >>"$build/found"
  fi
}

# The targets are independent and each fuzzes on one core: as many run side by
# side as there are processors (NV_FUZZ_JOBS to choose), each still for its
# whole share of time.
parallel=${NV_FUZZ_JOBS:-$(nproc)}
rm -f "$build/found"
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "== $name: ${seconds}s"
  fuzz_one "$name" &
  running=$((running + 1))
done
wait

status=0
for name in "${targets[@]}"; do
  if grep -qx "$name" "$build/found" 2>/dev/null; then
    echo "!! $name found a fault; input in $build/artifacts/$name/, log in $build/$name.log" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  else
    echo "-- $name"
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$name.log" || true
  fi
done
exit $status
