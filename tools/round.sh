#!/usr/bin/env bash
# One round of the network pipeline: generate data with the parent network,
# train a candidate from it, check the written file with nnue_check, and play
# the gate match of the candidate against the parent.
#
#   tools/round.sh DIR [NAME=VALUE ...] [--only STEP] [--from STEP]
#
# The first call writes its settings (the defaults below, changed by the
# NAME=VALUE arguments) to DIR/round.conf; later calls read them from there,
# so a round's arguments are written once. Every step that completes leaves
# DIR/done/STEP; a later call skips the steps done and resumes the one that
# was stopped (datagen keeps its finished chunks, the trainer its last epoch).
# Steps: generate, train, check, gate. TINY=1 on the first call makes a round
# that finishes in minutes, to try the pipeline.
set -euo pipefail

die() { echo "round: $*" >&2; exit 1; }

# Whether the first argument is one of the others. No pipe into grep -q:
# under pipefail, grep leaving at the first match can kill the writer with
# SIGPIPE and fail the test for a name that is there.
one_of() {
  local name=$1 item
  shift
  for item in "$@"; do [ "$item" = "$name" ] && return 0; done
  return 1
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

[ $# -ge 1 ] || die "usage: tools/round.sh DIR [NAME=VALUE ...] [--only STEP] [--from STEP]"
case "$1" in
  -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
dir=$1
shift

steps=(generate train check gate)
only="" from=""
assignments=()
while [ $# -gt 0 ]; do
  case "$1" in
    --only|--from)
      [ $# -ge 2 ] || die "missing step after $1"
      one_of "$2" "${steps[@]}" || die "unknown step '$2' (steps: ${steps[*]})"
      [ "$1" = --only ] && only=$2 || from=$2
      shift 2 ;;
    *=*) assignments+=("$1"); shift ;;
    *) die "unknown argument '$1'" ;;
  esac
done

known=(TINY QUIVRA TOOLS PARENT_NET BOOK SEED NODES GAMES CHUNK_GAMES GEN_THREADS HASH
       TRAIN_THREADS EPOCHS EPOCH_SIZE BATCH LR LR_SCHEDULE LR_END LAMBDA LAMBDA_SCHEDULE LAMBDA_END
       VAL_EVERY TRAIN_ARGS CHECK_COUNT MATCH MATCH_ARGS)

for a in "${assignments[@]+"${assignments[@]}"}"; do
  one_of "${a%%=*}" "${known[@]}" || die "unknown setting ${a%%=*} (settings: ${known[*]})"
done
mkdir -p "$dir" || die "cannot create the folder $dir"
dir=$(cd "$dir" && pwd)
conf="$dir/round.conf"
if [ ! -f "$conf" ]; then
  # Defaults of a full round; TINY=1 shrinks every step.
  TINY=0
  for a in "${assignments[@]+"${assignments[@]}"}"; do [ "${a%%=*}" = TINY ] && TINY=${a#*=}; done
  {
    echo "# Settings of this round, written by tools/round.sh on $(date -u +%Y-%m-%dT%H:%M:%SZ)."
    echo "TINY=$TINY"
    echo "QUIVRA=\"$repo/build/quivra\""
    echo "TOOLS=\"$repo/build/tools\""
    echo "PARENT_NET=\"$repo/networks/default.nnue\""
    echo "BOOK=\"$repo/tools/data/eco-positions.epd\""
    echo "SEED=1"
    echo "HASH=8"
    echo "GEN_THREADS=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))"
    echo "TRAIN_THREADS=$(nproc)"
    echo "LR=1e-4"
    echo "LR_SCHEDULE=cosine"
    echo "LR_END=1e-5"
    echo "LAMBDA=0.6"
    echo "LAMBDA_SCHEDULE=constant"
    echo "LAMBDA_END=0.6"
    echo "TRAIN_ARGS=\"--round-as-file --remove-tempo --mirror --king-lr-scale 0.15\""
    echo "MATCH=\"$repo/build/tools/match\""
    if [ "$TINY" = 1 ]; then
      echo "NODES=300 GAMES=24 CHUNK_GAMES=2 VAL_EVERY=3"
      echo "EPOCHS=2 EPOCH_SIZE=0 BATCH=128 CHECK_COUNT=200"
      echo "MATCH_ARGS=\"--games 2 --nodes 300 --openings $repo/tools/data/eco-positions.epd\""
    else
      echo "NODES=5000 GAMES=2000000 CHUNK_GAMES=50 VAL_EVERY=50"
      echo "EPOCHS=10 EPOCH_SIZE=0 BATCH=16384 CHECK_COUNT=20000"
      echo "MATCH_ARGS=\"--games 800 --tc 10+0.1 --concurrency $(( $(nproc) > 2 ? $(nproc) - 2 : 1 )) --openings $repo/tools/data/eco-positions.epd --seed 1\""
    fi
    for a in "${assignments[@]+"${assignments[@]}"}"; do
      printf '%s=%q\n' "${a%%=*}" "${a#*=}"
    done
  } > "$conf.tmp"
  mv "$conf.tmp" "$conf"
  echo "round: settings written to $conf"
elif [ ${#assignments[@]} -gt 0 ]; then
  die "$conf already holds this round's settings; edit it, or start another round in a new folder"
fi
# shellcheck disable=SC1090
. "$conf"
: "${LAMBDA:?$conf sets no LAMBDA}"

done_dir="$dir/done"
mkdir -p "$done_dir"
gen="$dir/gen" train="$dir/train" candidate="$dir/train/latest.nnue"

need_file() { [ -e "$1" ] || die "the $step step needs $1 ($2)"; }

run_step() {
  step=$1
  if [ -n "$only" ] && [ "$only" != "$step" ]; then return; fi
  if [ -z "$only" ] && [ -e "$done_dir/$step" ]; then echo "round: $step done before"; return; fi
  echo "round: $step"
  # A step run again is not done until it ends well.
  rm -f "$done_dir/$step"
  local start=$SECONDS
  "step_$step"
  echo "round: $step finished in $(( SECONDS - start )) s"
  touch "$done_dir/$step"
}

step_generate() {
  need_file "$TOOLS/datagen" "build it with make tools"
  need_file "$PARENT_NET" "the parent network; set PARENT_NET in $conf"
  "$TOOLS/datagen" --out "$gen" --book "$BOOK" --seed "$SEED" --nodes "$NODES" --games "$GAMES" \
    --chunk-games "$CHUNK_GAMES" --threads "$GEN_THREADS" --hash "$HASH" --eval-file "$PARENT_NET"
}

step_train() {
  need_file "$TOOLS/trainer" "build it with make tools"
  need_file "$gen" "made by the generate step: run it first"
  # shellcheck disable=SC2086
  "$TOOLS/trainer" --data "$gen" --out "$train" --init-net "$PARENT_NET" --threads "$TRAIN_THREADS" \
    --epochs "$EPOCHS" --epoch-size "$EPOCH_SIZE" --batch "$BATCH" --lr "$LR" --lr-schedule "$LR_SCHEDULE" \
    --lr-end "$LR_END" --lambda "$LAMBDA" --lambda-schedule "$LAMBDA_SCHEDULE" --lambda-end "$LAMBDA_END" \
    --val-every "$VAL_EVERY" --seed "$SEED" --save-every 0 $TRAIN_ARGS
}

step_check() {
  need_file "$TOOLS/nnue_check" "build it with make tools"
  need_file "$candidate" "made by the train step: run it first"
  local tempo="" lambda=$LAMBDA
  case " $TRAIN_ARGS " in *" --remove-tempo "*) tempo=--remove-tempo ;; esac
  [ "$LAMBDA_SCHEDULE" = constant ] || lambda=$LAMBDA_END
  "$TOOLS/nnue_check" --net "$candidate" --checkpoint "$train/checkpoint.bin" --data "$gen" \
    --count "$CHECK_COUNT" --val-every "$VAL_EVERY" --lambda "$lambda" $tempo > "$dir/check.txt"
  cat "$dir/check.txt"
}

# The candidate against the parent, both in the same engine binary; the
# runner's JSON summary decides: the candidate passes when the lower end of
# its Elo interval is above zero. The interval of the pairs of games of each
# opening is the one to judge by where the runner gives it (pairEloLow).
step_gate() {
  need_file "$QUIVRA" "the engine; build it with make"
  need_file "$candidate" "made by the train step: run it first"
  [ -x "$MATCH" ] || die "no match runner at $MATCH: set MATCH in $conf to a runner that takes match's arguments"
  rm -f "$dir/gate.json" "$dir/gate.txt"
  local status=0
  # shellcheck disable=SC2086
  "$MATCH" --engine1 "$QUIVRA" --engine2 "$QUIVRA" --name1 candidate --name2 parent \
    --option1 "EvalFile=$candidate" --option2 "EvalFile=$PARENT_NET" --json "$dir/gate.json" \
    $MATCH_ARGS || status=$?
  # A match stopped by a signal summarises only the games it played: no verdict.
  [ "$status" -ne 3 ] || die "the gate match was stopped by a signal before its end; no verdict (run the gate step again)"
  [ "$status" -eq 0 ] || die "the match runner failed (exit status $status); no verdict"
  [ -f "$dir/gate.json" ] || die "the match runner wrote no $dir/gate.json"
  # A number of the summary by its key ("+inf"/"-inf" unquoted), or nothing.
  summary_number() { sed -n "s/.*\"$1\": *\([-+0-9.einf\"]*\).*/\1/p" "$dir/gate.json" | tr -d '"' | head -n 1; }
  local low of=" of the pairs"
  low=$(summary_number pairEloLow)
  if [ -z "$low" ]; then
    of=""
    low=$(summary_number eloLow)
  fi
  [ -n "$low" ] || die "no eloLow in $dir/gate.json"
  if awk -v l="$low" 'BEGIN { exit !(l == "+inf" || (l != "-inf" && l + 0 > 0)) }'; then
    echo "pass (lower bound $low$of)" > "$dir/gate.txt"
  else
    echo "fail (lower bound $low$of)" > "$dir/gate.txt"
  fi
  echo "round: gate: $(cat "$dir/gate.txt")"
}

started=${from:+no}
for s in "${steps[@]}"; do
  if [ -n "$from" ] && [ "$s" = "$from" ]; then started=yes; fi
  if [ "$started" = no ]; then continue; fi
  if [ -n "$from" ]; then rm -f "$done_dir/$s"; fi
  run_step "$s"
done
