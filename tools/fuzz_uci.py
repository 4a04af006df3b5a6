#!/usr/bin/env python3
"""Feeds the engine random command lines over a pipe and reports the real
faults it finds: a crash or non-zero exit, a sanitizer report, a hang (no
answer to isready while its output is read), and an illegal or missing
bestmove.

    tools/fuzz_uci.py SEED [ENGINE]     (ENGINE defaults to build/quivra)

FUZZ_LOG=file keeps the lines sent, to replay a failure; FUZZ_LINES sets how
many lines are sent (400); FUZZ_PATIENCE the seconds a hang takes (60).
Exit status 0 when no fault was found. Prints one summary line per seed:
what was sent and what was found.

Besides word salad it sends the inputs a careless GUI or user sends:
unreadable and huge numbers after every limit word, option values at and
beyond their bounds, debug log files that can and cannot be opened, perft
depths up to beyond the refusal, and benches that refuse to start. Every
line of output is read as it comes, until the engine exits, so the engine
never blocks on a full pipe however much it prints (MultiPV 256).

Answers are counted against what was sent: every line whose first word is
isready, salad included, is answered by one readyok. From time to time the
harness stops, waits until the engine is idle, sets a known position and
searches it to a small depth; the bestmove must come and must be legal
there, which a second, untouched engine process confirms with perft 1.
"""
import os, queue, random, shutil, subprocess, sys, tempfile, threading, time

seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
engine = sys.argv[2] if len(sys.argv) > 2 else "build/quivra"
lines_to_send = int(os.environ.get("FUZZ_LINES", "400"))
patience = float(os.environ.get("FUZZ_PATIENCE", "60"))
random.seed(seed)

numbers = ["-1","0","1","2","3","15","16","1000","abc","","1e3","+5","12abc","-0","2147483647","2147483648",
 "-2147483649","9223372036854775807","9223372036854775808","-9223372036854775808","99999999999999999999","-99999999"]
words = ["uci","isready","go","stop","ponderhit","position","startpos","fen","moves","setoption","name","value",
 "Hash","Threads","MultiPV","Clear Hash","UCI_Chess960","true","false","depth","nodes","movetime","wtime","btime",
 "winc","binc","movestogo","infinite","ponder","searchmoves","mate","perft","d","flip","eval","ucinewgame",
 "e2e4","E2E4","e7e5","g1f3","a7a8q","e1g1","e1h1","0000","zzzz","#",
 "8/8/8/8/8/8/8/8","w","b","-","KQkq","rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR","4k3/8/8/8/8/8/8/4K3","q","?","g","p","so","mt","m","i","sm"] + numbers
limitWords = ["depth","d","nodes","movetime","mt","wtime","btime","winc","binc","movestogo","mate","m","perft"]
logdir = tempfile.mkdtemp(prefix="quivra_fuzz_")
options = [("Hash", ["1","16","33554432","0","33554433","abc"]), ("Threads", ["1","2","3","4","0","513"]),
 ("MultiPV", ["1","4","256","257"]), ("Move Overhead", ["0","1000","5000","5001"]), ("Tactical", ["0","3","8","9"]),
 ("Tactical_Depth", ["0","16"]), ("Slow Mover", ["10","1000"]), ("nodestime", ["0","10000"]), ("Contempt", ["-100","100"]),
 ("Skill Level", ["0","40"]), ("Variety", ["true","false"]), ("Adaptive_Play", ["true","false"]), ("Minimal_Output", ["true","false"]),
 ("Debug Log File", [os.path.join(logdir, "fuzz.log"), "/nonexistent/dir/fuzz.log", os.path.join(logdir, "second.log")])]
positions = ["position startpos", "position startpos moves e2e4 e7e5", "position startpos e2e4",
 "position fen 4k3/8/8/8/8/8/8/r3K3 w - - 0 1", "position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
 "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "position fen rnb1kbnr/pppp1ppp/8/4p3/3qP3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3"]
# Positions searched and checked: the engine prints the FEN it searched.
checked_positions = [p for p in positions if p != "position startpos e2e4"] + [
 "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "position fen 8/P7/8/8/8/8/p7/K6k w - - 0 1",
 "position fen 4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"]

def structured():
    kind = random.randint(0, 5)
    if kind == 0:   # a limit word with a doubtful number
        n = random.randint(1, 3)
        return "go " + " ".join(random.choice(limitWords) + " " + random.choice(numbers) for _ in range(n))
    if kind == 1:   # an option at or beyond its bounds
        name, values = random.choice(options)
        return "setoption name %s value %s" % (name, random.choice(values))
    if kind == 2:   # perft, up to beyond the refusal
        return "go perft " + random.choice(["1","2","3","5","14","15","16","1000","-1","x"])
    if kind == 3:   # benches that must refuse, quickly
        return random.choice(["bench 16 1 0", "bench 16 1 -1", "bench 16 1 1 false x default infinite",
                              "bench 16 1 1 false x /nonexistent/positions.epd", "bench 16 1 1 false x default winc"])
    if kind == 4:
        return random.choice(positions)
    return "go searchmoves " + " ".join(random.choice(["zzzz","e2e4","e1d2","a1a8","E2E4","e7e8q"]) for _ in range(random.randint(1, 3)))

def salad():
    line = " ".join(random.choice(words) for _ in range(random.randint(0, 8)))
    # A full bench takes minutes, and thread counts in the hundreds take
    # gigabytes: salad never starts either.
    if "bench" in line or line.split()[:1] == ["b"]:
        return None
    return line.replace("Threads", "MultiPV")

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "UndefinedBehaviorSanitizer")

class Engine:
    """A child engine whose standard output and error are read by two threads
    from start to exit, line by line, into a queue and a list."""
    def __init__(self, path):
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, errors="replace", bufsize=1, env=env)
        self.out = queue.Queue()
        self.err = []
        self.readers = [threading.Thread(target=self._read, args=(self.p.stdout, self.out.put), daemon=True),
                        threading.Thread(target=self._read, args=(self.p.stderr, self.err.append), daemon=True)]
        for t in self.readers:
            t.start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))
        sink(None)

    def send(self, line):
        try:
            self.p.stdin.write(line + "\n")
            self.p.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False

    def next_line(self, deadline):
        """The next output line; None at end of output, False at the deadline."""
        try:
            return self.out.get(timeout=max(0.0, deadline - time.time()))
        except queue.Empty:
            return False

    def finish(self, timeout):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            return None
        for t in self.readers:
            t.join(5)
        return self.p.returncode

class Fault(Exception):
    pass

class Session:
    def __init__(self):
        self.engine = Engine(engine)
        self.referee = None
        self.log = open(os.environ.get("FUZZ_LOG", os.devnull), "w")
        self.sent = 0
        self.isready_sent = 0
        self.readyok_seen = 0
        self.searches_checked = 0
        self.bestmoves_seen = 0
        self.last_line = ""

    def send(self, line):
        for part in line.split("\n"):
            self.log.write(part + "\n")
            self.log.flush()
            self.sent += 1
            self.last_line = part
            # The command loop reads the first word; a line starting with
            # isready is answered whatever follows it.
            if part.split()[:1] == ["isready"]:
                self.isready_sent += 1
            if not self.engine.send(part):
                raise Fault("the engine closed its input (exit %s)" % self.engine.p.poll())

    def read_until(self, done, what):
        """Reads output lines until done(line) holds; a fault when the output
        ends first or nothing satisfies it in time."""
        deadline = time.time() + patience
        while True:
            line = self.engine.next_line(deadline)
            if line is False:
                raise Fault("hang: no %s within %.0f s" % (what, patience))
            if line is None:
                raise Fault("output ended while waiting for %s (exit %s)" % (what, self.engine.p.poll()))
            if line.startswith("readyok"):
                self.readyok_seen += 1
            if line.startswith("bestmove"):
                self.bestmoves_seen += 1
            if done(line):
                return line

    def sync(self):
        self.send("isready")
        self.read_until(lambda l: self.readyok_seen >= self.isready_sent, "readyok")

    def legal_moves(self, fen):
        if self.referee is None:
            self.referee = Engine(engine)
        self.referee.send("position fen " + fen)
        self.referee.send("go perft 1")
        moves, deadline = set(), time.time() + patience
        while True:
            line = self.referee.next_line(deadline)
            if line is None or line is False:
                raise Fault("the referee engine gave no perft for " + fen)
            if line.startswith("Nodes searched"):
                return moves
            if ": " in line and " " not in line.split(":")[0]:
                moves.add(line.split(":")[0])

    def checked_search(self):
        # ucinewgame waits for a running search to end, so the bestmove that
        # follows is this search's.
        self.send("stop")
        self.send("ucinewgame")
        self.send("setoption name UCI_Chess960 value false")
        self.sync()
        self.send(random.choice(checked_positions))
        self.send("d")
        fen = self.read_until(lambda l: l.startswith("Fen: "), "the Fen line of d")[5:]
        self.send("go depth %d" % random.randint(1, 4))
        move = self.read_until(lambda l: l.startswith("bestmove"), "bestmove").split()[1:2]
        legal = self.legal_moves(fen)
        if not move or (move[0] not in legal and not (move[0] == "(none)" and not legal)):
            raise Fault("illegal bestmove %s in %s" % (move, fen))
        self.searches_checked += 1

    def run(self):
        for i in range(lines_to_send):
            line = structured() if random.random() < 0.5 else salad()
            if line is None or line.split()[:1] in (["quit"], ["q"]):
                continue
            if "infinite" in line or "ponder" in line or "perft" in line:
                line += "\nstop"
            self.send(line)
            if line.startswith("go") or line.startswith("g "):
                self.send("stop")
            if i % 20 == 0:
                self.send("stop")
                self.sync()
            if i % 100 == 50:
                self.checked_search()
        self.send("stop")
        self.sync()
        self.checked_search()
        self.send("quit")

def main():
    start = time.time()
    s = Session()
    fault = None
    try:
        s.run()
    except Fault as f:
        fault = "%s after line %d (%r)" % (f, s.sent, s.last_line)

    # Everything up to the exit is read: answers still owed must come.
    status = s.engine.finish(patience if fault is None else 10)
    while True:
        line = s.engine.next_line(time.time() + 1)
        if line is None or line is False:
            break
        s.readyok_seen += line.startswith("readyok")
    if fault is None:
        if status is None:
            fault = "did not exit after quit"
        elif status != 0:
            fault = "exit status %d" % status
        elif s.readyok_seen != s.isready_sent:
            fault = "%d readyok for %d isready" % (s.readyok_seen, s.isready_sent)
    marks = [l for l in s.engine.err if l and any(m in l for m in SANITIZER_MARKS)]
    if marks and fault is None:
        fault = "sanitizer: " + marks[0]
    if s.referee:
        s.referee.send("quit")
        s.referee.finish(10)
    shutil.rmtree(logdir, ignore_errors=True)

    print("seed %d: sent %d lines (%d isready, %d readyok), %d bestmoves, %d searches checked legal, "
          "exit %s, %.1f s: %s" % (seed, s.sent, s.isready_sent, s.readyok_seen, s.bestmoves_seen,
                                   s.searches_checked, status, time.time() - start,
                                   "FAULT " + fault if fault else "no fault"))
    if fault and marks:
        print("\n".join(marks[:5]))
    return 1 if fault else 0

sys.exit(main())
