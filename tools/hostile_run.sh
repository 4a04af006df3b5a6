#!/bin/bash
# The full hostile run: the sanitizer build's tests, then hostile files and
# command sequences, the fuzzer, fast games and killed data generations on
# the sanitizer build, and the ThreadSanitizer build's tests.
#
#   tools/hostile_run.sh OUT [STAGE ...]
#
# OUT is a scratch folder outside the repository (it gets one log per stage
# and summary.txt). Stages, all by default, in this order: build nets books
# tables sequences fuzz games datagen tsan. JOBS (default 3) caps the
# compile jobs and the engines run at once; FUZZ_MINUTES (21) is the fuzzer
# time summed over its JOBS workers; GAMES (160) is split between 1+0.01
# and 2+0.02; TABLES is the folder of the 3-4-piece tables with their
# oracle-sample.tsv (copied, never changed). Every stage runs even when an
# earlier one failed; the exit status is 1 when any stage found a fault.
set -u
OUT=${1:?usage: tools/hostile_run.sh OUT [STAGE ...]}
shift
STAGES=${*:-build nets books tables sequences fuzz games datagen tsan}
JOBS=${JOBS:-3}
FUZZ_MINUTES=${FUZZ_MINUTES:-21}
GAMES=${GAMES:-160}
TABLES=${TABLES:-/work/shared/syzygy}
OPENINGS=${OPENINGS:-/work/shared/openings/eco-positions.epd}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ENGINE=$ROOT/build-sanitize/quivra
export ASAN_OPTIONS=allocator_may_return_null=1 QUIVRA_SANITIZED=1

# Everything runs a little below other work on the machine.
renice -n 5 -p $$ > /dev/null
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
cd "$ROOT" || exit 1
status=0

# Runs one stage with its output in OUT/STAGE.log and its last line (or the
# given summary) in OUT/summary.txt.
stage() {
  local name=$1; shift
  echo "== $name: $(date -u +%H:%M:%S)"
  if "$@" > "$OUT/$name.log" 2>&1; then result=ok; else result=FAULTS; status=1; fi
  echo "$name [$result] $(tail -n 1 "$OUT/$name.log")" | tee -a "$OUT/summary.txt"
}

fuzz() {
  # JOBS workers take seeds in turn until the time is up; every seed's
  # summary line is kept, and a failed seed keeps its lines sent.
  local end=$(( $(date +%s) + FUZZ_MINUTES * 60 / JOBS )) w
  for (( w = 0; w < JOBS; ++w )); do
    (
      seed=$(( 1000 + w ))
      while (( $(date +%s) < end )); do
        FUZZ_LOG=$OUT/fuzz-$seed.sent python3 tools/fuzz_uci.py $seed "$ENGINE" && rm -f "$OUT/fuzz-$seed.sent"
        seed=$(( seed + JOBS ))
      done
    ) &
  done
  wait
  local seeds fails
  seeds=$(grep -c "^seed " "$OUT/fuzz.log")
  fails=$(grep -c "^seed .*: FAULT" "$OUT/fuzz.log")
  echo "fuzz: $seeds seeds in $FUZZ_MINUTES minutes over $JOBS workers, $fails with a fault"
  (( fails == 0 ))
}

games() {
  local tc
  for tc in 1+0.01 2+0.02; do
    build/tools/match --engine1 "$ENGINE" --engine2 "$ENGINE" --openings "$OPENINGS" --seed 5 \
      --games $(( GAMES / 2 )) --tc $tc --threads 2 --concurrency $(( JOBS > 1 ? JOBS - 1 : 1 )) \
      --time-margin 0 | grep -v "^Game "
  done
  # Each engine's abnormal endings, summed over both clocks.
  grep "^Abnormal" "$OUT/games.log" | awk -F'[:,]' '
    { for (i = 2; i <= NF; ++i) { split($i, w, " "); n = w[length(w)]; sub(" [0-9]+$", "", $i); sum[$i] += n; all += n } }
    END { printf "games: %d at 1+0.01 and 2+0.02, 2 threads, no time margin; abnormal endings:", '"$GAMES"'
          for (k in sum) printf "%s %d,", k, sum[k]; printf " total %d\n", all; exit all > 0 }'
}

for s in $STAGES; do
  case $s in
    build)
      # The release engine is the referee of legal moves; match plays the games.
      stage build-release make build JOBS="$JOBS"
      cmake --build build -j "$JOBS" --target match > /dev/null
      stage sanitize-tests make sanitize JOBS="$JOBS" ;;
    nets|books)
      stage $s python3 tools/hostile.py $s "$ENGINE" "$OUT/work" --jobs "$JOBS" ;;
    sequences)
      # Four search threads each: one engine at a time.
      stage $s python3 tools/hostile.py $s "$ENGINE" "$OUT/work" --jobs 1 ;;
    tables)
      stage tables python3 tools/hostile.py tables "$ENGINE" "$OUT/work" --jobs "$JOBS" --tables "$TABLES" ;;
    datagen)
      stage datagen python3 tools/hostile.py datagen "$ROOT/build-sanitize/tools/datagen" "$OUT/work" ;;
    fuzz)
      stage fuzz fuzz ;;
    games)
      stage games games ;;
    tsan)
      stage tsan make tsan JOBS="$JOBS" ;;
    *)
      echo "unknown stage $s"; status=1 ;;
  esac
done
exit $status
