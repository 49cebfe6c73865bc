#!/bin/sh
# The main job on something real: archives the project's own documents and
# sources, lists the archive, tests it, extracts it and compares the result
# with the originals.
set -eu
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "$BUILD" && pwd)
DEMO=$BIN/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/files" "$DEMO/out"

# Members need DOS names (8.3, upper case); give each sample file one.
n=0
for f in "$ROOT"/README.md "$ROOT"/Makefile "$ROOT"/CMakeLists.txt "$ROOT"/*/*.h "$ROOT"/*/*.cc; do
  [ -f "$f" ] || continue
  base=$(basename "$f")
  stem=$(echo "${base%.*}" | tr a-z A-Z | tr -cd 'A-Z0-9' | cut -c1-6)
  ext=$(echo "${base##*.}" | tr a-z A-Z | tr -cd 'A-Z0-9' | cut -c1-3)
  n=$((n + 1))
  cp "$f" "$DEMO/files/$(printf '%s%02d' "$stem" $((n % 100))).$ext"
done

cd "$DEMO"
echo "== lampo a DEMO.ARC (files/*.*)"
"$BIN/lampo" a DEMO.ARC 'files/*.*'
echo "== lampo v DEMO.ARC"
"$BIN/lampo" v DEMO.ARC
echo "== lampox -t DEMO.ARC"
"$BIN/lampox" -t DEMO.ARC
echo "== lampox -e DEMO.ARC out/"
"$BIN/lampox" -e DEMO.ARC out/
for f in files/*; do
  cmp "$f" "out/$(basename "$f")"
done
echo "== all $(ls files | wc -l) files extracted identical to the originals"
