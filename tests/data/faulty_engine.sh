#!/bin/sh
# A UCI engine that fails in one way on its first move, for the tests of the
# match runner: illegal (a move no position allows), crash (exits), hang
# (never answers), slow (answers after a second), silent (never says uciok),
# once (crashes the first time it is started, with the file $2 as its
# memory, and is silent every time after).
mode=$1
if [ "$mode" = once ]; then
  if [ -e "$2" ]; then mode=silent; else : > "$2"; mode=crash; fi
fi
while read -r line; do
  case "$line" in
    uci)
      echo "id name faulty $mode"
      [ "$mode" = silent ] || echo "uciok" ;;
    isready) echo "readyok" ;;
    go*)
      case "$mode" in
        illegal) echo "info depth 1 score cp 0"; echo "bestmove a1a1" ;;
        crash) exit 3 ;;
        hang) exec sleep 60 ;;
        slow) sleep 1; echo "bestmove 0000" ;;
      esac ;;
    quit) exit 0 ;;
  esac
done
