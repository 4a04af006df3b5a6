#!/usr/bin/env python3
"""Writes the games of a match's JSON results as level_blunders input lines,
FEN|MOVES|SIDE, judging the moves of the engine with the given name.

    match_games.py RESULTS.json NAME > games.txt
"""
import json
import sys

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: match_games.py RESULTS.json NAME")
    with open(sys.argv[1]) as f:
        results = json.load(f)
    name = sys.argv[2]
    for game in results.get("gameList", []):
        side = ("w" if game.get("white") == name else "") + ("b" if game.get("black") == name else "")
        # Games a crashed engine left are not judged.
        if side and (game.get("abnormal") or {}).get("kind") != "crash":
            print("%s|%s|%s" % (game.get("startFen") or START, game.get("moves", "").strip(), side))


if __name__ == "__main__":
    main()
