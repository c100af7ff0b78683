#!/usr/bin/env bash
# Installs what is missing, builds with warnings and runs every test.
# NV_BUILD_DIR, NV_CMAKE_ARGS and NV_CTEST_ARGS let CI run the same steps in
# other builds (for example the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
build=${NV_BUILD_DIR:-build}
# Paths inside the tree are hashed relative to it, so a clone elsewhere hits
# the objects an earlier build of the same sources left in the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${NV_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${NV_CTEST_ARGS:-}
