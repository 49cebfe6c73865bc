#!/bin/sh
# Benchmarks: the engine benchmarks (Google Benchmark), then the whole
# programs over a generated corpus of four kinds of data, each timed beside
# gzip over the same files, since absolute times vary from machine to
# machine. Figures are the best of REPEAT runs; MB/s counts input bytes for
# archiving and output bytes for testing. Where a figure is asked of the
# programs, a line under its table says whether it is met; the end of the
# run gathers those lines.
#
#   sh bench/run.sh BUILD_DIR
set -eu
BUILD=${1:-build-bench}
REPEAT=${REPEAT:-3}
MB_PER_KIND=${MB_PER_KIND:-13}
CORPUS=$BUILD/corpus
WORK=$BUILD/bench-work
LAMPO=$(cd "$BUILD" && pwd)/lampo
LAMPOX=$(cd "$BUILD" && pwd)/lampox

[ "${ENGINES:-1}" = 0 ] || for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done

[ -d "$CORPUS" ] || "$BUILD/bench/make_corpus" "$CORPUS" "$MB_PER_KIND"
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

# best TIMEFILE COMMAND...: runs the command REPEAT times, keeps the best
# elapsed time and the largest peak memory in TIMEFILE as "seconds kilobytes".
# bench/timed_run reads the clock to the microsecond just before it starts
# the command and just after it ends (a clock read by processes of their own
# around it, or time(1)'s hundredths, would add milliseconds to runs of a
# few hundredths); the memory is the kernel's, as time(1) gives it.
TIMED=$(cd "$BUILD" && pwd)/bench/timed_run
best() {
  out=$1
  shift
  echo "999999 0" > "$out"
  i=0
  while [ $i -lt "$REPEAT" ]; do
    "$TIMED" "$out.one" "$@" > /dev/null
    awk 'NR==FNR { t = $1; m = $2; next } { if ($1 < t) t = $1; if ($2 > m) m = $2 } END { print t, m }' \
      "$out" "$out.one" > "$out.new"
    mv "$out.new" "$out"
    i=$((i + 1))
  done
  rm -f "$out.one"
}

# asked LABEL VALUE OP LIMIT: one line saying whether a figure meets what is
# asked of it (OP is >=, <= or <), kept for the summary at the end.
SUMMARY=$WORK/asked
: > "$SUMMARY"
# The load average, read beside the thread figures: on a busy machine they
# say little.
load() { cut -d' ' -f1 /proc/loadavg 2> /dev/null || echo unknown; }
load_start=$(load)
asked() {
  awk -v l="$1" -v v="$2" -v op="$3" -v lim="$4" 'BEGIN {
    ok = op == ">=" ? v + 0 >= lim + 0 : op == "<=" ? v + 0 <= lim + 0 : v + 0 < lim + 0
    printf "  %-50s %7s  asked %-2s %-5s %s\n", l, v, op, lim, ok ? "met" : "NOT MET" }' | tee -a "$SUMMARY"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

rate() { awk -v b="$1" -v t="$2" 'BEGIN { if (t < 0.005) t = 0.005; printf "%.1f", b / 1048576 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a < 0.005) a = 0.005; if (b < 0.005) b = 0.005; printf "%.2f", b / a }'; }

printf '\n%-8s %7s | %9s %9s %6s %8s | %9s %9s %6s | %s\n' kind MB "lampo a" "gzip -1" "x" "peakKiB" \
  "lampox -t" "gzip -d" "x" "methods (members)"
total=0; tl=0; tg=0; tx=0; td=0
for kind in text binary runs random; do
  dir=$CORPUS/$kind
  bytes=$(cat "$dir"/* | wc -c)
  total=$((total + bytes))
  # Archive paths are DOS paths of at most 63 characters: keep them short.
  name=$(echo "$kind" | tr a-z A-Z).ARC
  archive=$CORPUS/$name
  (cd "$dir" && best "$WORK/a.time" sh -c "rm -f '../$name' && '$LAMPO' -Q a '../$name' '*.*'")
  (cd "$dir" && best "$WORK/g.time" sh -c "gzip -1 -c * > /dev/null")
  (cd "$dir" && gzip -6 -c * > "$WORK/$kind.gz")
  (cd "$CORPUS" && best "$WORK/x.time" "$LAMPOX" -Q -t "$name")
  best "$WORK/d.time" sh -c "gzip -d -c '$WORK/$kind.gz' > /dev/null"
  read ta ma < "$WORK/a.time"
  read tg1 mg < "$WORK/g.time"
  read tx1 mx < "$WORK/x.time"
  read td1 md < "$WORK/d.time"
  methods=$(cd "$CORPUS" && "$LAMPOX" -v "$name" | tr -d "\r" | awk 'NF == 8 && $2 ~ /^[0-9]+$/ && $8 ~ /^[0-9A-F]+$/ { m[$3]++ } END { for (k in m) printf "%s:%d ", k, m[k] }')
  printf '%-8s %7.1f | %9s %9s %6s %8s | %9s %9s %6s | %s\n' "$kind" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" \
    "$(rate "$bytes" "$ta")" "$(rate "$bytes" "$tg1")" "$(ratio "$ta" "$tg1")" "$ma" \
    "$(rate "$bytes" "$tx1")" "$(rate "$bytes" "$td1")" "$(ratio "$tx1" "$td1")" "$methods"
  tl=$(awk -v a="$tl" -v b="$ta" 'BEGIN { print a + b }')
  tg=$(awk -v a="$tg" -v b="$tg1" 'BEGIN { print a + b }')
  tx=$(awk -v a="$tx" -v b="$tx1" 'BEGIN { print a + b }')
  td=$(awk -v a="$td" -v b="$td1" 'BEGIN { print a + b }')
done
printf '%-8s %7.1f | %9s %9s %6s %8s | %9s %9s %6s |\n' all "$(awk -v b="$total" 'BEGIN { print b / 1048576 }')" \
  "$(rate "$total" "$tl")" "$(rate "$total" "$tg")" "$(ratio "$tl" "$tg")" "" \
  "$(rate "$total" "$tx")" "$(rate "$total" "$td")" "$(ratio "$tx" "$td")"
echo "(x: how many times faster than gzip; compressed sizes:"
ls -l "$CORPUS"/*.ARC "$WORK"/*.gz | awk '{ printf "  %s %d\n", $NF, $5 }'
echo ")"

# Many real files of the machine (headers, documents, libraries; DOS names):
# lampox -t of their archive on one thread and on every core, beside gzip -d
# of the same files, each gzipped on its own, in one process. Messages go to
# standard output (in blocks) rather than through -Q (a write per text).
MANY_FILES=${MANY_FILES:-3000}
mkdir -p "$WORK/many" "$WORK/manygz"
find /usr/include /usr/share/doc /usr/lib -type f -readable -size -512k 2>/dev/null | LC_ALL=C sort |
  head -n "$MANY_FILES" | {
  n=0
  while IFS= read -r f; do
    n=$((n + 1))
    cp "$f" "$WORK/many/$(printf 'F%05d.DAT' "$n")" 2> /dev/null || true
  done
}
# Files of several MiB, where one member holds a worker for long: the largest
# libraries under 8 MiB (one of each size, as some are the same file under
# several names) and three texts of 2, 3 and 4 MiB, each a stretch of the
# machine's headers laid end to end.
BIG_LIBS=${BIG_LIBS:-4}
find /usr/lib -type f -readable -name '*.so*' -size +1M -size -8M -printf '%s %p\n' 2>/dev/null |
  sort -rn | awk '!seen[$1]++ { print $2 }' | head -n "$BIG_LIBS" | {
  n=0
  while IFS= read -r f; do
    n=$((n + 1))
    cp "$f" "$WORK/many/$(printf 'LIB%05d.SO' "$n")" 2> /dev/null || true
  done
}
find /usr/include -type f -readable -name '*.h' 2>/dev/null | LC_ALL=C sort | xargs -r cat 2> /dev/null |
  head -c $((9 * 1048576)) > "$WORK/headers"
n=0
skip=0
for size in 2 3 4; do
  n=$((n + 1))
  tail -c +$((skip + 1)) "$WORK/headers" | head -c $((size * 1048576)) > "$WORK/many/$(printf 'CAT%05d.TXT' "$n")"
  skip=$((skip + size * 1048576))
done
rm -f "$WORK/headers"
(cd "$WORK/many" && "$LAMPO" -Q a ../MANY.ARC '*.*')
cp "$WORK"/many/* "$WORK/manygz/"
gzip -6 "$WORK"/manygz/*
files=$(ls "$WORK/many" | wc -l)
bytes=$(cat "$WORK"/many/* | wc -c)
large=$(find "$WORK/many" -type f -size +1M -printf '%s\n' | awk '{ n++; b += $1 } END { printf "%d of them over 1 MiB holding %.1f MB", n, b / 1048576 }')
cores=$(nproc 2>/dev/null || echo 1)
# row LABEL SECONDS BASE_SECONDS PEAK_KIB: one line of the tables below.
row() { printf '%-24s %9s %9s %6s %8s\n' "$1" "$(rate "$bytes" "$2")" "$(rate "$bytes" "$3")" "$(ratio "$2" "$3")" "$4"; }
# pigz_row LABEL DIR COMMAND BASE_SECONDS: when pigz is installed, times
# COMMAND in DIR and prints its row; its time is left in tp1 (empty without).
pigz_row() {
  tp1=
  command -v pigz > /dev/null 2>&1 || return 0
  (cd "$2" && best "$WORK/p.time" sh -c "$3 > /dev/null")
  read tp1 mp < "$WORK/p.time"
  row "$1" "$tp1" "$4" "$mp"
}
(cd "$WORK" && best "$WORK/x1.time" env LAMPO_THREADS=1 "$LAMPOX" -t MANY.ARC)
(cd "$WORK" && best "$WORK/xn.time" env LAMPO_THREADS="$cores" "$LAMPOX" -t MANY.ARC)
best "$WORK/d.time" sh -c "gzip -d -c '$WORK'/manygz/*.gz > /dev/null"
read tx1 mx1 < "$WORK/x1.time"
read txn mxn < "$WORK/xn.time"
read td1 md < "$WORK/d.time"
echo
printf '%-24s %9s %9s %6s %8s\n' "$files real files" MB/s "gzip -d" x peakKiB
row "lampox -t, 1 thread" "$tx1" "$td1" "$mx1"
row "lampox -t, $cores threads" "$txn" "$td1" "$mxn"
echo "(x: how many times faster than gzip -d; $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB, $large)"

# lampo a of the same files on one thread and on every core, beside gzip -1
# of them in one process and, when installed, tar | pigz -1 on every core.
(cd "$WORK/many" && best "$WORK/a1.time" sh -c "rm -f ../NEW.ARC && LAMPO_THREADS=1 '$LAMPO' a ../NEW.ARC '*.*' > /dev/null")
(cd "$WORK/many" && best "$WORK/an.time" sh -c "rm -f ../NEW.ARC && LAMPO_THREADS=$cores '$LAMPO' a ../NEW.ARC '*.*' > /dev/null")
(cd "$WORK/many" && best "$WORK/g.time" sh -c "gzip -1 -c * > /dev/null")
read ta1 ma1 < "$WORK/a1.time"
read tan man < "$WORK/an.time"
read tg1 mg < "$WORK/g.time"
echo
printf '%-24s %9s %9s %6s %8s\n' "$files real files" MB/s "gzip -1" x peakKiB
row "lampo a, 1 thread" "$ta1" "$tg1" "$ma1"
row "lampo a, $cores threads" "$tan" "$tg1" "$man"
pigz_row "tar|pigz -1, $cores threads" "$WORK/many" "tar cf - * | pigz -1" "$tg1"
echo "(x: how many times faster than gzip -1; $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB)"
asked "lampo a, $cores threads / 1 thread (on 15 cores)" "$(ratio "$tan" "$ta1")" ">=" 6
[ -z "$tp1" ] || asked "lampo a, $cores threads / tar | pigz -1" "$(ratio "$tan" "$tp1")" ">=" 1.5
asked "lampo a, 1 thread: peak MiB" "$(mib "$ma1")" "<" 4

# Memory: lampo a and lampox -t of 48 files near 1 MiB each (text, binary
# and random bytes from the corpus, cut or repeated to size), on 1, 4, every
# core and 256 threads; the peak of lampo a should stay under 4 MiB on one
# thread and under 64 MiB at every thread count.
mkdir -p "$WORK/near"
n=0
for f in "$CORPUS"/text/* "$CORPUS"/binary/* "$CORPUS"/random/*; do
  [ "$n" -lt 48 ] || break
  n=$((n + 1))
  size=$((1000000 + (n * 977) % 48000))
  : > "$WORK/near/part"
  while [ "$(wc -c < "$WORK/near/part")" -lt "$size" ]; do cat "$f" >> "$WORK/near/part"; done
  head -c "$size" "$WORK/near/part" > "$WORK/near/$(printf 'N%05d.DAT' "$n")"
done
rm -f "$WORK/near/part"
echo
printf '%-24s %9s %8s | %9s %8s\n' "$n files near 1 MiB" "lampo a" peakKiB "lampox -t" peakKiB
: > "$WORK/near.asked"
for t in 1 4 "$cores" 256; do
  (cd "$WORK/near" && best "$WORK/na.time" sh -c "rm -f ../NEAR.ARC && LAMPO_THREADS=$t '$LAMPO' -Q a ../NEAR.ARC '*.*'")
  (cd "$WORK" && best "$WORK/nx.time" env LAMPO_THREADS=$t "$LAMPOX" -Q -t NEAR.ARC)
  read tna mna < "$WORK/na.time"
  read tnx mnx < "$WORK/nx.time"
  bytes=$(cat "$WORK"/near/*.DAT | wc -c)
  printf '%-24s %9s %8s | %9s %8s\n' "$t threads" "$(rate "$bytes" "$tna")" "$mna" "$(rate "$bytes" "$tnx")" "$mnx"
  if [ "$t" = 1 ]; then
    echo "lampo a, files near 1 MiB, 1 thread: peak MiB|$(mib "$mna")|<|4" >> "$WORK/near.asked"
  else
    echo "lampo a, files near 1 MiB, $t threads: peak MiB|$(mib "$mna")|<|64" >> "$WORK/near.asked"
  fi
done
echo "(MB/s of input; peak resident memory of the whole process)"
while IFS='|' read -r label value op limit; do asked "$label" "$value" "$op" "$limit"; done < "$WORK/near.asked"

# One file of real text (the licences, the packages' copyright files, the
# manual pages; the set again while it is short): lampo a on one thread and
# on every core beside gzip -1 and, when installed, pigz -1; then lampox -t of
# its one-member archive on one thread and on every core beside gzip -d of
# the same text.
TEXT_MB=${TEXT_MB:-20}
want=$((TEXT_MB * 1048576))
mkdir -p "$WORK/text"
{ find /usr/share/common-licenses /usr/share/doc -type f \( -path '/usr/share/common-licenses/*' -o -name copyright \) \
    -readable | LC_ALL=C sort | xargs -r cat
  find /usr/share/man -type f -name '*.gz' -readable | LC_ALL=C sort | xargs -r zcat -f; } 2> /dev/null |
  head -c "$want" > "$WORK/textset"
if [ -s "$WORK/textset" ]; then
  : > "$WORK/textall"
  while [ "$(wc -c < "$WORK/textall")" -lt "$want" ]; do cat "$WORK/textset" >> "$WORK/textall"; done
  head -c "$want" "$WORK/textall" > "$WORK/text/TEXT.TXT"
  rm -f "$WORK/textset" "$WORK/textall"
  (cd "$WORK/text" && best "$WORK/t1.time" sh -c "rm -f ../TEXT.ARC && LAMPO_THREADS=1 '$LAMPO' a ../TEXT.ARC TEXT.TXT > /dev/null")
  (cd "$WORK/text" && best "$WORK/tn.time" sh -c "rm -f ../TEXT.ARC && LAMPO_THREADS=$cores '$LAMPO' a ../TEXT.ARC TEXT.TXT > /dev/null")
  (cd "$WORK/text" && best "$WORK/tg.time" sh -c "gzip -1 -c TEXT.TXT > /dev/null")
  gzip -6 -c "$WORK/text/TEXT.TXT" > "$WORK/TEXT.gz"
  (cd "$WORK" && best "$WORK/tx1.time" env LAMPO_THREADS=1 "$LAMPOX" -Q -t TEXT.ARC)
  (cd "$WORK" && best "$WORK/txn.time" env LAMPO_THREADS="$cores" "$LAMPOX" -Q -t TEXT.ARC)
  best "$WORK/td.time" sh -c "gzip -d -c '$WORK/TEXT.gz' > /dev/null"
  read tt1 mt1 < "$WORK/t1.time"
  read ttn mtn < "$WORK/tn.time"
  read ttg mtg < "$WORK/tg.time"
  read tx1 mx1 < "$WORK/tx1.time"
  read txn mxn < "$WORK/txn.time"
  read td1 md < "$WORK/td.time"
  bytes=$want
  echo
  printf '%-24s %9s %9s %6s %8s\n' "one real text" MB/s "gzip -1" x peakKiB
  row "lampo a, 1 thread" "$tt1" "$ttg" "$mt1"
  row "lampo a, $cores threads" "$ttn" "$ttg" "$mtn"
  pigz_row "pigz -1, $cores threads" "$WORK/text" "pigz -1 -c TEXT.TXT" "$ttg"
  echo "(x: how many times faster than gzip -1; $TEXT_MB MB, archive $(wc -c < "$WORK/TEXT.ARC") bytes)"
  asked "lampo a of one text, $cores threads / gzip -1" "$(ratio "$ttn" "$ttg")" ">=" 1.8
  [ -z "$tp1" ] || printf '  %-50s %7s\n' "lampo a of one text, $cores threads / pigz -1" "$(ratio "$ttn" "$tp1")"
  asked "lampo a of one text, 1 thread: peak MiB" "$(mib "$mt1")" "<" 4
  echo
  printf '%-24s %9s %9s %6s %8s\n' "one real text" MB/s "gzip -d" x peakKiB
  row "lampox -t, 1 thread" "$tx1" "$td1" "$mx1"
  row "lampox -t, $cores threads" "$txn" "$td1" "$mxn"
  echo "(x: how many times faster than gzip -d; MB/s of the text)"
  asked "lampox -t of one member, $cores threads / 1 thread" "$(ratio "$txn" "$tx1")" ">=" 2
fi

# Scale: extracting N one-line members into an empty directory (best of
# REPEAT), beside tar -x of the same files when tar is installed; the time
# for 8000 members should stay within 4.5 times the time for 2000 (linear
# growth gives 4). Then the write calls of a listing of 8000 members, which
# should be at most one per 4 KiB of output.
echo
printf '%-8s %9s %9s %6s\n' members "lampox" "tar -x" "x"
for n in 2000 8000; do
  "$BUILD/bench/make_many" "$WORK/M$n.ARC" "$n"
  best "$WORK/m.time" sh -c "rm -rf '$WORK/out' && mkdir '$WORK/out' && cd '$WORK/out' && '$LAMPOX' -Q -r '../M$n.ARC'"
  read tm mm < "$WORK/m.time"
  eval "t$n=$tm"
  tt=-
  xx=-
  if command -v tar > /dev/null 2>&1; then
    (cd "$WORK/out" && tar -cf "../M$n.tar" .)
    best "$WORK/t.time" sh -c "rm -rf '$WORK/out' && mkdir '$WORK/out' && cd '$WORK/out' && tar -xf '../M$n.tar'"
    read tt mt < "$WORK/t.time"
    tt=$(printf "%.3f" "$tt")
    xx=$(ratio "$tm" "$tt")
  fi
  printf '%-8s %8ss %8ss %6s\n' "$n" "$(printf '%.3f' "$tm")" "$tt" "$xx"
done
echo "(x: how many times faster than tar -x)"
asked "extracting 8000 members / 2000 members (time)" "$(awk -v a="$t8000" -v b="$t2000" 'BEGIN { if (b < 0.005) b = 0.005; printf "%.2f", a / b }')" "<=" 4.5
if command -v strace > /dev/null 2>&1; then
  (cd "$WORK" && strace -o "$WORK/list.trace" -e trace=write "$LAMPOX" -v M8000.ARC > "$WORK/list.out")
  calls=$(grep -c '^write(' "$WORK/list.trace" || true)
  bytes=$(wc -c < "$WORK/list.out")
  echo "lampox -v of 8000 members: $bytes bytes in $calls write calls (at most $(( (bytes + 4095) / 4096 )), one per 4 KiB)"
fi

# Many small archives: lampox -t '*.ARC' over 1000 archives of three real
# files each (the first files of the real-file set above), on one thread and
# on every core.
SMALL=${SMALL:-1000}
mkdir -p "$WORK/small"
(cd "$WORK/many" && ls F*.DAT | head -n $((SMALL * 3)) | {
  n=0
  while read -r a && read -r b && read -r c; do
    n=$((n + 1))
    LAMPO_THREADS=1 "$LAMPO" -Q a "$WORK/small/$(printf 'S%05d.ARC' "$n")" "$a" "$b" "$c"
  done
})
archives=$(ls "$WORK/small" | wc -l)
bytes=$(cd "$WORK/many" && ls F*.DAT | head -n $((archives * 3)) | xargs cat | wc -c)
(cd "$WORK/small" && best "$WORK/s1.time" env LAMPO_THREADS=1 "$LAMPOX" -Q -t '*.ARC')
(cd "$WORK/small" && best "$WORK/sn.time" env LAMPO_THREADS="$cores" "$LAMPOX" -Q -t '*.ARC')
read ts1 ms1 < "$WORK/s1.time"
read tsn msn < "$WORK/sn.time"
echo
printf '%-24s %9s %9s %8s\n' "$archives small archives" seconds MB/s peakKiB
printf '%-24s %8ss %9s %8s\n' "lampox -t, 1 thread" "$(printf '%.3f' "$ts1")" "$(rate "$bytes" "$ts1")" "$ms1"
printf '%-24s %8ss %9s %8s\n' "lampox -t, $cores threads" "$(printf '%.3f' "$tsn")" "$(rate "$bytes" "$tsn")" "$msn"
echo "(MB/s of the members' bytes, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB)"
asked "lampox -t '*.ARC', $cores threads / 1 thread" "$(ratio "$tsn" "$ts1")" ">=" 5

echo
echo "What is asked, on $cores cores, load average $load_start at the start and $(load) at the end"
echo "(x / y: how many times faster x is than y):"
cat "$SUMMARY"
