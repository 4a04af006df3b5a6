#!/usr/bin/env python3
"""Plays many moves on tiny clocks, optionally with the machine loaded by busy
loops of its own, and measures each move as a GUI does: from writing the go
command to reading the bestmove. A move overshoots when it takes longer than
the clock the side to move had.

    tools/bench_clock.py [ENGINE] [--threads N] [--load N] [--moves N]
                         [--overhead MS] [--clocks T+I,T+I,...] [--games T+I,...]

ENGINE defaults to build/quivra. --load starts N busy loops (plain priority)
for the length of the run and ends them after. Clocks are milliseconds left
plus increment; the default set runs from 15 ms to 2 s. --games plays
instead, for each clock, games of the engine against itself in which the
harness keeps both clocks (start, less the time each move took, plus the
increment), --moves moves in all; a move overshoots when it takes longer than
the clock its side had left, a loss on time. Prints one line per clock with
the time used per move and how long each bestmove came after the engine's
last reported search time ("late"), and a total line; exit status 1 when
some move overshot its clock.
"""
import argparse, os, queue, random, signal, subprocess, sys, threading, time

ap = argparse.ArgumentParser()
ap.add_argument("engine", nargs="?", default="build/quivra")
ap.add_argument("--threads", type=int, default=2)
ap.add_argument("--load", type=int, default=0)
ap.add_argument("--moves", type=int, default=300, help="moves per clock")
ap.add_argument("--overhead", type=int, default=10, help="Move Overhead option")
ap.add_argument("--clocks", default="15+0,27+20,50+0,50+20,100+0,100+50,200+0,500+0,1000+10,2000+20")
ap.add_argument("--games", default="", help="clocks of self-play games instead of fixed clocks")
ap.add_argument("--seed", type=int, default=1)
args = ap.parse_args()
random.seed(args.seed)

# Middlegame and endgame positions with many legal moves, so that a search
# has something to chew on at every depth.
FENS = [
    "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
    "r2q1rk1/ppp2ppp/2np1n2/2b1p1B1/2B1P1b1/2NP1N2/PPP2PPP/R2Q1RK1 w - - 0 8",
    "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8",
    "2r2rk1/pp1bqppp/2n1pn2/3p4/3P4/P1NBPN2/1PQ2PPP/R4RK1 b - - 0 14",
    "8/5pk1/6p1/3P4/1p3P2/1P4P1/5K2/8 w - - 0 40",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
]

class Engine:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            # Time stamped as it arrives: the reader never waits for the caller.
            self.lines.put((time.monotonic(), line.rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait_for(self, prefix, timeout=60):
        """The time and line of the first output line starting with prefix,
        and the last "time" the engine reported before it (0 if none)."""
        deadline, reported = time.monotonic() + timeout, 0
        while True:
            t, line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            if line is None:
                raise RuntimeError("engine output ended")
            w = line.split()
            if "time" in w[:-1]:
                reported = int(w[w.index("time") + 1])
            if line.startswith(prefix):
                return t, line, reported

def busy():
    while True:
        pass

loops = []
def start_load(n):
    for _ in range(n):
        pid = os.fork()
        if pid == 0:
            os.setpgid(0, 0)
            busy()
        loops.append(pid)

def stop_load():
    for pid in loops:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass

def play_games(start, inc, used, late):
    """Self-play games on a running clock, args.moves moves in all; a game
    ends at its end, after 200 plies, or when a side overshoots. Returns the
    number of overshoots."""
    over, moves = 0, 0
    while moves < args.moves:
        e.send("ucinewgame")
        fen, played, clocks = random.choice(FENS), [], {"w": start, "b": start}
        stm = fen.split()[1]
        while moves < args.moves and len(played) < 200:
            e.send("position fen %s moves %s" % (fen, " ".join(played)))
            e.send("isready")
            e.wait_for("readyok")
            t0 = time.monotonic()
            e.send("go wtime %d btime %d winc %d binc %d" % (clocks["w"], clocks["b"], inc, inc))
            t1, line, reported = e.wait_for("bestmove")
            ms = (t1 - t0) * 1000
            used.append(ms)
            late.append(ms - reported)
            moves += 1
            move = line.split()[1]
            if ms > clocks[stm]:
                over += 1
                break
            if move in ("(none)", "0000"):
                break
            clocks[stm] = int(clocks[stm] - ms + inc)
            played.append(move)
            stm = "b" if stm == "w" else "w"
    return over

clocks = [tuple(int(x) for x in c.split("+")) for c in (args.games or args.clocks).split(",")]
e = Engine(args.engine)
e.send("uci")
e.wait_for("uciok")
e.send("setoption name Threads value %d" % args.threads)
e.send("setoption name Move Overhead value %d" % args.overhead)
e.send("isready")
e.wait_for("readyok")

start_load(args.load)
worst_total, over_total, moves_total = 0.0, 0, 0
try:
    print("engine %s, %d threads, %d busy loops, Move Overhead %d, %d moves per clock, load average %.1f"
          % (args.engine, args.threads, args.load, args.overhead, args.moves, os.getloadavg()[0]))
    for clock, inc in clocks:
        used, late, over = [], [], 0
        if args.games:
            over = play_games(clock, inc, used, late)
        else:
            for m in range(args.moves):
                if m % 20 == 0:
                    e.send("ucinewgame")
                fen = random.choice(FENS)
                e.send("position fen " + fen)
                e.send("isready")
                e.wait_for("readyok")
                t0 = time.monotonic()
                e.send("go wtime %d btime %d winc %d binc %d" % (clock, clock, inc, inc))
                t1, _, reported = e.wait_for("bestmove")
                ms = (t1 - t0) * 1000
                used.append(ms)
                late.append(ms - reported)
                over += ms > clock
        used.sort()
        late.sort()
        worst_total = max(worst_total, max(used) / clock)
        over_total += over
        moves_total += len(used)
        print("%s %5d+%-3d ms: used mean %7.2f  median %7.2f  p99 %7.2f  max %7.2f ms  (max %5.1f%% of the clock)  "
              "late median %6.2f  p99 %6.2f  max %6.2f ms  overshoots %d of %d"
              % ("games" if args.games else "clock", clock, inc, sum(used) / len(used), used[len(used) // 2],
                 used[int(len(used) * 0.99)],
                 used[-1], 100 * used[-1] / clock, late[len(late) // 2], late[int(len(late) * 0.99)], late[-1],
                 over, len(used)))
finally:
    stop_load()
    e.send("quit")

print("total: %d moves, %d overshot the clock, the slowest used %.1f%% of its clock"
      % (moves_total, over_total, 100 * worst_total))
sys.exit(1 if over_total else 0)
