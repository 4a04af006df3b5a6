#!/usr/bin/env python3
"""How far the scores of short searches lie from a long search's.

Draws positions from datagen chunk files, searches each one at every node
budget and at the reference budget (each search from an empty hash table),
and prints, per budget, the mean and RMS distance of its expected score
from the reference's. It measures what a node budget costs in label noise;
positions per hour at each budget come from datagen's own progress lines.

    tools/label_noise.py --data DIR --engine BIN [--count 1200] [--seed 1]
        [--budgets 3000,5000,10000] [--reference 200000] [--jobs 3]
        [--scale 400] [--scores FILE]
"""
import argparse
import glob
import math
import os
import random
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

PIECE_LETTERS = " PNBRQK  pnbrqk"
RECORD_BYTES = 32
HEADER_BYTES = 32
PLACED_PLY = 1000  # datagen's placed dead draws carry plies 1000 and 1001
MATE_CP = 30000
PAWN_INTERNAL = 162  # internal units of an endgame pawn; UCI prints centipawns


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"QVPOSDAT":
        sys.exit(f"{path}: not a training data file")
    count = struct.unpack_from("<I", data, 12)[0]
    for i in range(count):
        start = HEADER_BYTES + RECORD_BYTES * i
        yield data[start:start + RECORD_BYTES]


def fen_of(record):
    """The FEN of a record (no en-passant square: the format does not keep it) and its ply."""
    occupancy = struct.unpack_from("<Q", record, 0)[0]
    codes = record[8:24]
    board, n = {}, 0
    for square in range(64):
        if occupancy >> square & 1:
            byte = codes[n // 2]
            board[square] = byte >> 4 if n % 2 else byte & 15
            n += 1
    _, _, side, ply, fifty, castling = struct.unpack_from("<hbBHBB", record, 24)
    ranks = []
    for rank in range(7, -1, -1):
        text, empty = "", 0
        for file in range(8):
            code = board.get(8 * rank + file)
            if code is None:
                empty += 1
                continue
            text += (str(empty) if empty else "") + PIECE_LETTERS[code]
            empty = 0
        ranks.append(text + (str(empty) if empty else ""))
    rights = "".join(c for bit, c in ((1, "K"), (2, "Q"), (4, "k"), (8, "q")) if castling & bit) or "-"
    return f"{'/'.join(ranks)} {'wb'[side]} {rights} - {fifty} {1 + ply // 2}", ply


def draw_positions(folder, count, seed):
    files = sorted(glob.glob(os.path.join(folder, "chunk-*.bin")))
    if not files:
        sys.exit(f"{folder}: no chunk files")
    rng = random.Random(seed)
    fens = []
    while len(fens) < count:
        fen, ply = fen_of(rng.choice(list(records(rng.choice(files)))))
        if ply < PLACED_PLY:
            fens.append(fen)
    return fens


class Engine:
    def __init__(self, path):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.send("uci")
        self.wait_for("uciok")
        self.send("setoption name Threads value 1")
        self.send("setoption name Hash value 16")

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_for(self, prefix):
        """Reads up to the line starting with prefix; returns the last scored info line."""
        scored = None
        for line in self.process.stdout:
            if line.startswith("info depth") and " score " in line:
                scored = line
            if line.startswith(prefix):
                return scored
        sys.exit("the engine ended")

    def score(self, fen, nodes):
        self.send("ucinewgame")
        self.send("isready")
        self.wait_for("readyok")
        self.send("position fen " + fen)
        self.send(f"go nodes {nodes}")
        words = self.wait_for("bestmove").split()
        i = words.index("score")
        value = int(words[i + 2])
        return value if words[i + 1] == "cp" else math.copysign(MATE_CP, value)

    def close(self):
        self.send("quit")
        self.process.wait()


def search_all(engine_path, fens, budgets):
    engine = Engine(engine_path)
    rows = [[engine.score(fen, nodes) for nodes in budgets] for fen in fens]
    engine.close()
    return rows


def expected_score(cp, scale):
    return 1 / (1 + math.exp(-cp * PAWN_INTERNAL / 100 / scale))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", required=True, help="folder of datagen chunks")
    parser.add_argument("--engine", required=True, help="the engine binary")
    parser.add_argument("--count", type=int, default=1200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--budgets", default="3000,5000,10000")
    parser.add_argument("--reference", type=int, default=200000)
    parser.add_argument("--jobs", type=int, default=3, help="engines searching side by side")
    parser.add_argument("--scale", type=float, default=400, help="internal units per sigmoid unit")
    parser.add_argument("--scores", help="also write every position's scores here")
    args = parser.parse_args()

    budgets = [int(b) for b in args.budgets.split(",")]
    if args.count < 1 or args.jobs < 1 or min(budgets + [args.reference]) < 1:
        parser.error("counts, jobs and budgets must be positive")
    fens = draw_positions(args.data, args.count, args.seed)
    shares = [fens[i::args.jobs] for i in range(args.jobs)]
    with ThreadPoolExecutor(args.jobs) as pool:
        parts = list(pool.map(lambda share: search_all(args.engine, share, budgets + [args.reference]), shares))
    rows = [(fen, row) for share, part in zip(shares, parts) for fen, row in zip(share, part)]

    if args.scores:
        with open(args.scores, "w") as out:
            for fen, row in rows:
                out.write(fen + ";" + ";".join(str(int(v)) for v in row) + "\n")

    print(f"{len(rows)} positions from {args.data}, reference {args.reference} nodes")
    print("nodes  mean |d expected score|  rms")
    for k, nodes in enumerate(budgets):
        d = [expected_score(row[k], args.scale) - expected_score(row[-1], args.scale) for _, row in rows]
        print(f"{nodes:5d}  {sum(abs(x) for x in d) / len(d):.4f}  {math.sqrt(sum(x * x for x in d) / len(d)):.4f}")


if __name__ == "__main__":
    main()
