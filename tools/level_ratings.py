#!/usr/bin/env python3
"""Rates the engine levels from match results: the rated opponents' ratings
are fixed, every level's rating is fitted to all pairings it played (least
squares on the Elo differences, each weighted by its precision), and each
rating is printed with its 95 % interval.

    level_ratings.py RESULTS ...

A RESULTS file is the JSON summary of a match (build/tools/match --json,
with its game list or without) or a text file of earlier results, one
pairing a line: the two names, the first one's wins, draws and losses, and
optionally the games a crash left out ("#" starts a comment). Games that
a crashed engine left are not counted. A pairing that one side won or lost
every game of is skipped (its Elo difference is unbounded), and so is one
whose games were all drawn.
"""
import json
import math
import sys

# Published ratings of the opponents (the public blitz list of computer
# engines; GNU Chess from its 40/2 rating).
RATED = {"gnuchess": 2661, "toga": 2849, "ethereal": 3391}


def elo(score):
    return -400 * math.log10(1 / score - 1)


def json_pairing(results):
    names = [e["name"] for e in results["abnormal"]]
    if "gameList" not in results:
        # A summary alone: a crash cost the engine that crashed its game.
        crashed = [e["crash"] for e in results["abnormal"]]
        return (names[0], names[1], results["wins"] - crashed[1], results["draws"],
                results["losses"] - crashed[0], sum(crashed))
    w = d = l = crashes = 0
    for game in results["gameList"]:
        if (game.get("abnormal") or {}).get("kind") == "crash":
            crashes += 1
            continue
        s = game["engine1Score"]
        w, d, l = w + (s == 1), d + (s == 0.5), l + (s == 0)
    return names[0], names[1], w, d, l, crashes


def text_pairings(f, path):
    for number, line in enumerate(f, 1):
        words = line.split("#")[0].split()
        if not words:
            continue
        if len(words) not in (5, 6) or not all(w.isdigit() for w in words[2:]):
            sys.exit("%s:%d: not NAME NAME WINS DRAWS LOSSES [CRASHES]" % (path, number))
        counts = [int(w) for w in words[2:]] + [0]
        yield (words[0], words[1], *counts[:4])


def read_pairings(path):
    with open(path) as f:
        text = f.read()
    # A match summary is one JSON object, whatever the file is called.
    if text.lstrip().startswith("{"):
        return [json_pairing(json.loads(text))]
    return list(text_pairings(text.splitlines(), path))


def pairing(one, two, w, d, l, crashes):
    n = w + d + l
    # All games alike: a difference without a spread to weigh it by.
    if n == 0 or w + d / 2 in (0, n) or d == n:
        return None
    s = (w + d / 2) / n
    sd = math.sqrt((w * (1 - s) ** 2 + d * (0.5 - s) ** 2 + l * s ** 2) / n / n)
    diff = elo(s)
    # The Elo's standard deviation by the slope of the logistic at s.
    sigma = sd * 400 / math.log(10) / (s * (1 - s))
    return one, two, diff, sigma, (w, d, l), crashes


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] + [float(i == j) for j in range(n)] for i, row in enumerate(a)]
    for i in range(n):
        p = max(range(i, n), key=lambda r: abs(m[r][i]))
        m[i], m[p] = m[p], m[i]
        for r in range(n):
            if r != i:
                f = m[r][i] / m[i][i]
                m[r] = [x - f * y for x, y in zip(m[r], m[i])]
    x = [m[i][n] / m[i][i] for i in range(n)]
    inv = [[m[i][n + 1 + j] / m[i][i] for j in range(n)] for i in range(n)]
    return x, inv


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    pairs = [p for path in sys.argv[1:] for p in (pairing(*r) for r in read_pairings(path)) if p]
    levels = sorted({n for p in pairs for n in p[:2] if n not in RATED})
    index = {n: i for i, n in enumerate(levels)}
    k = len(levels)
    a = [[0.0] * k for _ in range(k)]
    b = [0.0] * k
    for one, two, diff, sigma, wdl, crashes in pairs:
        wt = 1 / sigma ** 2
        print("%-16s %-16s %4d games  W/D/L %3d/%3d/%3d  %+7.1f +- %5.1f%s"
              % (one, two, sum(wdl), *wdl, diff, 1.96 * sigma,
                 "  (%d crashed games left out)" % crashes if crashes else ""))
        # rating(one) - rating(two) = diff, known ratings moved to the right.
        terms = [(one, 1.0), (two, -1.0)]
        rhs = diff - sum(c * RATED[n] for n, c in terms if n in RATED)
        unknown = [(index[n], c) for n, c in terms if n in index]
        for i, ci in unknown:
            b[i] += wt * ci * rhs
            for j, cj in unknown:
                a[i][j] += wt * ci * cj
    try:
        x, inv = solve(a, b)
    except ZeroDivisionError:
        sys.exit("some levels are not connected to a rated opponent")
    print()
    for n in sorted(levels, key=lambda n: -x[index[n]]):
        i = index[n]
        half = 1.96 * math.sqrt(inv[i][i])
        print("%-16s %6.0f  (%.0f to %.0f)" % (n, x[i], x[i] - half, x[i] + half))


if __name__ == "__main__":
    main()
