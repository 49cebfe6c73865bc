#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time on a
# scratch copy of its seed corpus (fuzz/corpus/NAME for NAME_fuzz), so the
# committed corpus stays as it is. Crashes are left in the scratch directory.
#
#   sh fuzz/run.sh            FUZZ_SECONDS=600 sh fuzz/run.sh
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
SCRATCH=${FUZZ_SCRATCH:-$BUILD/fuzz-work}

GENERATOR=
if command -v ninja > /dev/null 2>&1; then GENERATOR="-G Ninja"; fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$BUILD" $GENERATOR -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLAMPO_FUZZ=ON -DLAMPO_TESTS=OFF > /dev/null
cmake --build "$BUILD" --target fuzz_all

status=0
for source in fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  corpus=${name%_fuzz}
  work=$SCRATCH/$corpus
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$corpus" ]; then
    cp -R "fuzz/corpus/$corpus/." "$work/corpus/"
  fi
  echo "== $name: $SECONDS_EACH s"
  if ! "$BUILD/fuzz/$name" -max_total_time="$SECONDS_EACH" -max_len=16384 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"; then
    echo "$name: failure, see $work/artifacts"
    status=1
  fi
done
exit $status
