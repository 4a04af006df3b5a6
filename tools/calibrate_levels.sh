#!/bin/bash
# Plays the games that calibrate the engine levels and prints their results.
#
#   tools/calibrate_levels.sh nodes N1 N2          fixed budgets N1 against N2 (self-play)
#   tools/calibrate_levels.sh anchor LEVEL OPPONENT  a level against a rated engine:
#                                                  gnuchess, toga or ethereal
#   tools/calibrate_levels.sh ladder [LEVEL ...]   each level against the next one down
#                                                  (default: all fourteen, top first)
#   tools/calibrate_levels.sh blunders RESULTS.json NAME
#                                                  share of NAME's moves that hang a piece
#   tools/calibrate_levels.sh ratings              every level's rating from the earlier
#                                                  results (tools/data/level_results.txt)
#                                                  and all results in OUT (level_ratings.py)
#
# A LEVEL is an Engine_Level value (Class_A) or an Elo (2350, played with
# UCI_LimitStrength). Settings, from the environment:
#   MATCH      the match runner (default build/tools/match)
#   ENGINE     the engine (default build/quivra)
#   BLUNDERS   the level_blunders program (default build/tools/level_blunders)
#   OPENINGS   an EPD or FEN file of start positions (required for games)
#   GAMES      games per pairing (default 200)   TC          clock (default 10+0.1)
#   CONC       games at once (default 4)         SEED        opening order (default 1)
#   OUT        folder for the PGN and JSON results (default /var/tmp/quivra-levels)
#
# The opponents are the Debian packages gnuchess, toga2 and ethereal-chess,
# run with their own books off. Games a crashed opponent left are reported
# by the runner's summary and marked in its game list; the blunder count and
# the ratings leave them out.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
ENGINE=${ENGINE:-build/quivra}
MATCH=${MATCH:-build/tools/match}
BLUNDERS=${BLUNDERS:-build/tools/level_blunders}
GAMES=${GAMES:-200}
TC=${TC:-10+0.1}
CONC=${CONC:-4}
SEED=${SEED:-1}
OUT=${OUT:-/var/tmp/quivra-levels}
LEVELS=(World_Champion Super_GM GM Deep_Thought SIM IM Cray_Blitz Master Expert
        Class_A Class_B Class_C Class_D Class_E)

usage() { sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

# The options that set a level, for engine 1 or 2.
level_options() {
  local side=$1 level=$2
  if [[ $level =~ ^[0-9]+$ ]]; then
    echo "--option$side UCI_LimitStrength=true --option$side UCI_Elo=$level"
  else
    echo "--option$side Engine_Level=$level"
  fi
}

# play NAME1 NAME2 ENGINE2 OPTIONS...: one pairing, then its result lines.
play() {
  local name1=$1 name2=$2 engine2=$3
  shift 3
  : "${OPENINGS:?set OPENINGS to a file of start positions}"
  mkdir -p "$OUT"
  local base="$OUT/$name1-vs-$name2"
  # shellcheck disable=SC2068
  "$MATCH" --engine1 "$ENGINE" --engine2 "$engine2" --name1 "$name1" --name2 "$name2" $@ \
    --games "$GAMES" --tc "$TC" --concurrency "$CONC" --hash 16 --threads 1 \
    --openings "$OPENINGS" --seed "$SEED" --json "$base.json" --pgn "$base.pgn" > "$base.log" 2>&1
  grep -E '^(Score of|Elo:|Abnormal endings of) ' "$base.log" | sed "s/^/$name1 vs $name2: /"
  blunders "$base.json" "$name1"
}

blunders() {
  echo "$2: $(python3 "$here/match_games.py" "$1" "$2" | "$BLUNDERS")"
}

[ $# -ge 1 ] || usage
case $1 in
  nodes)
    [ $# -eq 3 ] || usage
    play "n$2" "n$3" "$ENGINE" --option1 "Search_Nodes=$2" --option2 "Search_Nodes=$3" ;;
  anchor)
    [ $# -eq 3 ] || usage
    case $3 in
      gnuchess) opp="/usr/games/gnuchess --uci"; book="--option2 OwnBook=false" ;;
      toga)     opp=/usr/games/toga2;            book="--option2 OwnBook=false" ;;
      ethereal) opp=/usr/games/ethereal-chess;   book="" ;;
      *) usage ;;
    esac
    play "$2" "$3" "$opp" $(level_options 1 "$2") $book ;;
  ladder)
    shift
    [ $# -gt 0 ] || set -- "${LEVELS[@]}"
    levels=("$@")
    for ((i = 0; i + 1 < ${#levels[@]}; ++i)); do
      play "${levels[i]}" "${levels[i+1]}" "$ENGINE" \
        $(level_options 1 "${levels[i]}") $(level_options 2 "${levels[i+1]}")
    done ;;
  blunders)
    [ $# -eq 3 ] || usage
    blunders "$2" "$3" ;;
  ratings)
    shopt -s nullglob
    python3 "$here/level_ratings.py" "$here/data/level_results.txt" "$OUT"/*.json ;;
  *) usage ;;
esac
