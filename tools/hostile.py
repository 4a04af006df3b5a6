#!/usr/bin/env python3
"""Hostile files and command sequences against one engine build (meant for
the sanitizer build), one stage at a time; tools/hostile_run.sh runs them all.

    tools/hostile.py STAGE ENGINE WORKDIR [--count N] [--jobs J] [--seed S]
                     [--referee ENGINE] [--network FILE] [--tables DIR]

Stages:
  nets       damaged and random network files through "setoption name EvalFile"
  books      damaged Polyglot books, many searches with them in use
  tables     damaged copies of a tablebase folder, every reference position
             of its oracle-sample.tsv read back with "d"
  sequences  hostile command sequences with 4 threads and MultiPV
  datagen    data generations killed at random moments and resumed, compared
             byte for byte with an uninterrupted run (ENGINE is datagen)

Every engine is read to its exit. A fault is a crash or non-zero exit, a
sanitizer line, a hang (no readyok or bestmove in time), an illegal or
missing bestmove, or (tables) a value reported as read that differs from the
reference. The last line is a summary with the counts; exit status 1 when
any fault was found. The referee (default build/quivra) lists legal moves
with perft 1.
"""
import argparse, concurrent.futures, filecmp, os, queue, random, shutil, signal, stat, struct
import subprocess, sys, threading, time

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "UndefinedBehaviorSanitizer")

FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
    "8/P7/8/8/8/8/p7/K6k w - - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
]


class Engine:
    """A child process whose output and error streams are read to the end by
    two threads, so that it never blocks on a full pipe."""

    def __init__(self, argv, cwd=None):
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, errors="replace", bufsize=1, env=env, cwd=cwd)
        self.out, self.err, self.seen = queue.Queue(), [], []  # seen: every output line read so far
        self.readers = [threading.Thread(target=self._pump, args=(self.p.stdout, self.out.put), daemon=True),
                        threading.Thread(target=self._pump, args=(self.p.stderr, self.err.append), daemon=True)]
        for t in self.readers:
            t.start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))
        sink(None)

    def send(self, *lines):
        try:
            for line in lines:
                self.p.stdin.write(line + "\n")
            self.p.stdin.flush()
            return True
        except OSError:
            return False

    def until(self, prefix, timeout):
        """The lines up to and including the first that starts with prefix;
        raises Fault on end of output or timeout."""
        first, deadline = len(self.seen), time.time() + timeout
        while True:
            try:
                line = self.out.get(timeout=max(0.0, deadline - time.time()))
            except queue.Empty:
                raise Fault("hang: no '%s' within %d s" % (prefix, timeout))
            if line is None:
                raise Fault("crash: output ended while waiting for '%s'" % prefix)
            self.seen.append(line)
            if line.startswith(prefix):
                return self.seen[first:]

    def finish(self, timeout=60):
        """Closes the input and returns the list of faults of the exit."""
        self.send("quit")
        try:
            self.p.stdin.close()
        except OSError:
            pass
        faults = []
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            faults.append("hang: no exit within %d s of quit" % timeout)
        for t in self.readers:
            t.join(10)
        if self.p.returncode not in (0, None) and not faults:
            faults.append("crash: exit status %d" % self.p.returncode)
        faults += ["sanitizer: " + l for l in self.err if l and any(m in l for m in SANITIZER_MARKS)]
        return faults


class Fault(Exception):
    pass


class Referee:
    """Legal moves of positions, from an untouched release engine's perft 1."""

    def __init__(self, path):
        self.e, self.cache, self.lock = Engine([path]), {}, threading.Lock()

    def legal(self, position_cmd):
        with self.lock:
            if position_cmd not in self.cache:
                self.e.send(position_cmd, "go perft 1")
                lines = self.e.until("Nodes searched", 30)
                self.cache[position_cmd] = {l.split(":")[0] for l in lines if ": " in l and len(l.split(":")[0]) in (4, 5)}
            return self.cache[position_cmd]


def check_search(e, referee, position_cmd, go_cmd, timeout=120):
    e.send(position_cmd, go_cmd)
    lines = e.until("bestmove", timeout)
    check_legal(referee, lines[-1].split()[1], position_cmd, go_cmd)
    return lines


def check_legal(referee, move, position_cmd, what):
    legal = referee.legal(position_cmd)
    if move not in legal and not (not legal and move in ("(none)", "0000")):
        raise Fault("illegal move: %s after '%s' %s" % (move, position_cmd, what))


def ready(e, timeout=60):
    e.send("isready")
    return e.until("readyok", timeout)


def run_jobs(jobs, count, work):
    """Runs work(i) for i < count on jobs threads; returns the results in order."""
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(work, range(count)))


# ---------------------------------------------------------------- networks

def damaged_network(i, original, path, rng):
    """Writes the i-th damaged network file (or special file) at path and
    returns what was done to it."""
    size = len(original)
    special = ["empty file", "directory", "named pipe", "missing file", "/dev/null", "/dev/zero", "header only",
               "the good file"]
    if i < len(special):
        kind = special[i]
        if kind == "empty file":
            open(path, "wb").close()
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "named pipe":
            os.mkfifo(path)
        elif kind == "header only":
            open(path, "wb").write(original[:rng.randint(4, 200)])
        elif kind == "the good file":
            open(path, "wb").write(original)
        return kind, (kind if kind.startswith("/dev/") else path)
    data = bytearray(original)
    kind = ("truncated", "header flips", "body flips", "random bytes", "appended bytes", "zeroed block")[i % 6]
    if kind == "truncated":
        data = data[:rng.choice([rng.randrange(size), size - rng.randint(1, 64)])]
    elif kind == "header flips":
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(256)] ^= 1 << rng.randrange(8)
    elif kind == "body flips":
        for _ in range(rng.randint(1, 64)):
            data[rng.randrange(256, size)] = rng.randrange(256)
    elif kind == "random bytes":
        data = bytearray(rng.randbytes(rng.choice([rng.randrange(1 << 16), size])))
    elif kind == "appended bytes":
        data += rng.randbytes(rng.randint(1, 4096))
    else:
        start = rng.randrange(size)
        data[start:start + rng.randint(1, 1 << 20)] = bytes(min(size - start, 1 << 20))
        data = data[:size]
    open(path, "wb").write(data)
    return kind, path


def stage_nets(a, referee):
    original = open(a.network, "rb").read()
    per_engine = 8
    tally, loaded = {}, {}  # files of each kind; those the engine played with

    def work(b):
        rng = random.Random(a.seed * 1000003 + b)
        faults = []
        e = Engine([a.engine])
        try:
            e.send("uci", "setoption name UseNN value true")
            ready(e)
            for i in range(b * per_engine, min(a.count, (b + 1) * per_engine)):
                path = os.path.join(a.workdir, "net%04d.nnue" % i)
                kind, target = damaged_network(i, original, path, rng)
                e.send("setoption name EvalFile value " + target)
                ready(e)
                fen = rng.choice(FENS)
                lines = check_search(e, referee, "position fen " + fen, "go depth %d" % rng.randint(1, 5))
                if any(l.endswith(" using %s enabled" % target) for l in lines):
                    loaded.setdefault(kind, 0)
                    loaded[kind] += 1
                tally.setdefault(kind, 0)
                tally[kind] += 1
                if os.path.isdir(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.remove(path)
        except Fault as f:
            faults.append("%s (network batch %d)" % (f, b))
        return faults + e.finish()

    faults = sum(run_jobs(a.jobs, (a.count + per_engine - 1) // per_engine, work), [])
    print("kinds: " + ", ".join("%s %d" % kv for kv in sorted(tally.items())))
    print("taken as the network: " + ", ".join("%s %d" % kv for kv in sorted(loaded.items())))
    return faults, "%d network files, %d taken as the network" % (sum(tally.values()), sum(loaded.values()))


# ---------------------------------------------------------------- books

def polyglot_key(fen, randoms):
    """The Polyglot hash of a FEN, from the published table of 781 numbers."""
    board, side, castling, ep = fen.split()[:4]
    key, rank = 0, 7
    for row in board.split("/"):
        file = 0
        for c in row:
            if c.isdigit():
                file += int(c)
                continue
            kind = "pnbrqk".index(c.lower()) * 2 + (c.isupper())
            key ^= randoms[64 * kind + 8 * rank + file]
            file += 1
        rank -= 1
    for n, c in enumerate("KQkq"):
        if c in castling:
            key ^= randoms[768 + n]
    if ep != "-":
        # Only when a pawn of the side to move stands beside the pawn that moved.
        file, pawn_rank = ord(ep[0]) - ord("a"), 4 if side == "w" else 3
        rows = board.split("/")
        row = "".join("." * int(c) if c.isdigit() else c for c in rows[7 - pawn_rank])
        pawn = "P" if side == "w" else "p"
        if any(0 <= f < 8 and row[f] == pawn for f in (file - 1, file + 1)):
            key ^= randoms[772 + file]
    if side == "w":
        key ^= randoms[780]
    return key


def pg_move(m):
    f = (int(m[1]) - 1) * 8 + ord(m[0]) - ord("a")
    t = (int(m[3]) - 1) * 8 + ord(m[2]) - ord("a")
    return t | f << 6 | (" nbrq".index(m[4]) if len(m) > 4 else 0) << 12


def damaged_book(i, entries, path, rng):
    """Writes the i-th damaged book and returns what was done to it."""
    kinds = ["empty file", "directory", "named pipe", "missing file", "short entry", "not a multiple of 16",
             "unsorted", "one key repeated", "garbage moves", "zero weights", "huge weights", "random bytes",
             "random keys with real ones", "flipped bytes", "duplicate entries", "large book", "/dev/zero"]
    kind = kinds[i % len(kinds)]
    rows = list(entries)
    if kind == "empty file":
        open(path, "wb").close()
        return kind, path
    if kind == "directory":
        os.mkdir(path)
        return kind, path
    if kind == "named pipe":
        os.mkfifo(path)
        return kind, path
    if kind in ("missing file", "/dev/zero"):
        return kind, (path if kind == "missing file" else kind)
    if kind == "garbage moves":
        rows = [(k, rng.randrange(1 << 16), w, l) for k, m, w, l in rows]
    elif kind == "zero weights":
        rows = [(k, m, 0, l) for k, m, w, l in rows]
    elif kind == "huge weights":
        rows = [(k, m, 0xFFFF, l) for k, m, w, l in rows]
    elif kind == "one key repeated":
        rows = [(rows[0][0], rng.randrange(1 << 16), rng.randrange(1 << 16), 0) for _ in range(5000)]
    elif kind == "random keys with real ones":
        rows += [(rng.getrandbits(64), rng.randrange(1 << 16), rng.randrange(1 << 16), 0) for _ in range(2000)]
    elif kind == "duplicate entries":
        rows = rows * 3
    elif kind == "large book":
        rows += [(rng.getrandbits(64), rng.randrange(1 << 16), 1, 0) for _ in range(200000)]
    rows.sort(key=lambda r: r[0])
    if kind == "unsorted":
        rng.shuffle(rows)
    data = bytearray(b"".join(struct.pack(">QHHI", *r) for r in rows))
    if kind == "short entry":
        data = data[:rng.randint(1, 15)]
    elif kind == "not a multiple of 16":
        data = data[:len(data) - rng.randint(1, 15)]
    elif kind == "random bytes":
        data = bytearray(rng.randbytes(16 * rng.randint(1, 3000) + rng.randint(0, 15)))
    elif kind == "flipped bytes":
        for _ in range(rng.randint(1, 20)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    open(path, "wb").write(data)
    return kind, path


def stage_books(a, referee):
    randoms = [int(l, 16) for l in open(a.randoms) if l.strip()]
    assert polyglot_key(FENS[0], randoms) == 0x463B96181691FC9C and polyglot_key(FENS[1], randoms) == 0x823C9B50FD114196
    # Positions of the book: each with some of its legal moves, some weights.
    lines = ["position startpos", "position startpos moves e2e4", "position startpos moves e2e4 d7d5",
             "position startpos moves e2e4 e7e5 g1f3 b8c6"] + ["position fen " + f for f in FENS[4:]]
    fens = [FENS[0], FENS[1], FENS[2], FENS[3]] + FENS[4:]
    rng0 = random.Random(a.seed)
    entries = []
    for cmd, fen in zip(lines, fens):
        legal = sorted(referee.legal(cmd))
        for m in rng0.sample(legal, min(4, len(legal))):
            entries.append((polyglot_key(fen, randoms), pg_move(m), rng0.randint(1, 100), 0))
    searches_per_book = (10000 + a.count - 1) // a.count
    gos = ["go depth 1", "go depth 3", "go nodes 300", "go movetime 5", "go wtime 2000 btime 2000 winc 20 binc 20"]

    def work(i):
        rng = random.Random(a.seed * 7919 + i)
        path = os.path.join(a.workdir, "book%02d.bin" % i)
        kind, target = damaged_book(i, entries, path, rng)
        faults, searches = [], 0
        e = Engine([a.engine])
        try:
            slot = rng.randint(1, 4)
            e.send("uci", "setoption name Book_File_%d value %s" % (slot, target),
                   "setoption name Use_Book_%d value true" % slot,
                   "setoption name Book_Depth_%d value %d" % (slot, rng.choice([1, 2, 10, 127])))
            ready(e)
            for s in range(searches_per_book):
                if s % 50 == 0:
                    e.send("ucinewgame", "setoption name Best_Move_%d value %s" % (slot, rng.choice(["true", "false"])))
                n = rng.randrange(len(lines))
                check_search(e, referee, lines[n], rng.choice(gos))
                searches += 1
        except Fault as f:
            faults.append("%s (book %d, %s)" % (f, i, kind))
        faults += e.finish()
        if os.path.isdir(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.remove(path)
        return faults, searches, kind

    results = run_jobs(a.jobs, a.count, work)
    faults = [f for r in results for f in r[0]]
    return faults, "%d books (%s), %d searches" % (a.count, ", ".join(sorted({r[2] for r in results})),
                                                   sum(r[1] for r in results))


# ---------------------------------------------------------------- tables

WDL_WORDS = {"Loss": -2, "Blessed loss": -1, "Draw": 0, "Cursed win": 1, "Win": 2}


def damage_tables(n, folder, rng):
    """Damages table set n (a copy) and returns how."""
    files = sorted(f for f in os.listdir(folder) if f.endswith((".rtbw", ".rtbz")))
    pick = lambda k: rng.sample(files, k)
    if n == 0:
        return "untouched copy"
    if n == 1:
        p = os.path.join(folder, "KPvKP.rtbw")
        data = bytearray(open(p, "rb").read())
        data[40] ^= 0x04   # 0x17 becomes 0x13
        for f in pick(6):
            q = os.path.join(folder, f)
            d = bytearray(open(q, "rb").read())
            d[rng.randrange(4, min(len(d), 64))] ^= 1 << rng.randrange(8)
            open(q, "wb").write(d)
        open(p, "wb").write(data)
        return "one header bit of KPvKP.rtbw and of six more files"
    if n == 2:
        for f in pick(12):
            q = os.path.join(folder, f)
            d = open(q, "rb").read()
            open(q, "wb").write(d[:rng.randrange(len(d))])
        return "twelve files truncated"
    if n == 3:
        for f in pick(12):
            open(os.path.join(folder, f), "wb").close()
        return "twelve files emptied"
    if n == 4:
        for f in pick(10):
            q = os.path.join(folder, f)
            open(q, "wb").write(rng.randbytes(os.path.getsize(q)))
        return "ten files replaced by random bytes of their size"
    if n == 5:
        chosen = pick(16)
        datas = [open(os.path.join(folder, f), "rb").read() for f in chosen]
        for f, d in zip(chosen, datas[1:] + datas[:1]):
            open(os.path.join(folder, f), "wb").write(d)
        return "sixteen files holding each other's contents"
    if n == 6:
        for f in files:
            q = os.path.join(folder, f)
            d = bytearray(open(q, "rb").read())
            d[rng.randrange(4)] ^= 0xFF
            open(q, "wb").write(d)
        return "every magic number damaged"
    for f in files:
        q = os.path.join(folder, f)
        d = bytearray(open(q, "rb").read())
        for _ in range(rng.randint(1, 10)):
            d[rng.randrange(len(d))] = rng.randrange(256)
        open(q, "wb").write(d)
    return "every file with one to ten random bytes anywhere"


def stage_tables(a, referee):
    oracle = [l.rstrip("\n").split("\t") for l in open(os.path.join(a.tables, "oracle-sample.tsv"))
              if l.strip() and not l.startswith("#")]

    def work(n):
        rng = random.Random(a.seed * 31 + n)
        folder = os.path.join(a.workdir, "tables%d" % n)
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        for f in os.listdir(a.tables):
            if f.endswith((".rtbw", ".rtbz")):
                shutil.copyfile(os.path.join(a.tables, f), os.path.join(folder, f))
        how = damage_tables(n, folder, rng)
        faults, counts = [], {"right": 0, "failed": 0, "wrong WDL": 0, "wrong DTZ": 0}
        e = Engine([a.engine])
        try:
            e.send("uci", "setoption name SyzygyPath value " + folder)
            ready(e)
            for k, row in enumerate(oracle):
                fen, wdl, dtz = row[0], int(row[1]), int(row[2])
                e.send("position fen " + fen, "d")
                shown = e.until("Tablebases DTZ", 30)
                wline = next(l for l in shown if l.startswith("Tablebases WDL"))
                dline = shown[-1]
                wword = wline.split(":", 1)[1].split("(")[0].strip()
                if "(Success" not in wline and "(Best move" not in wline:
                    counts["failed"] += 1
                elif WDL_WORDS.get(wword) != wdl:
                    counts["wrong WDL"] += 1
                    faults.append("wrong table value: WDL %s, reference %d, %s (set %d: %s)" % (wword, wdl, fen, n, how))
                elif ("Success" in dline or "Best move" in dline) and abs(int(dline.split(":")[1].split()[0])) not in (dtz, dtz + 1):
                    counts["wrong DTZ"] += 1
                    faults.append("wrong table value: %s, reference %d, %s (set %d: %s)" % (dline, dtz, fen, n, how))
                else:
                    counts["right"] += 1
                if k % 10 == 0:
                    check_search(e, referee, "position fen " + fen, "go depth %d" % rng.randint(1, 6))
        except Fault as f:
            faults.append("%s (table set %d: %s)" % (f, n, how))
        faults += e.finish()
        shutil.rmtree(folder, ignore_errors=True)
        return faults, "set %d (%s): %s" % (n, how, ", ".join("%s %d" % kv for kv in counts.items()))

    results = run_jobs(a.jobs, a.count + 1, work)
    for r in results:
        print(r[1])
    return [f for r in results for f in r[0]], "%d damaged table sets and one untouched, %d positions each" % (
        a.count, len(oracle))


# ---------------------------------------------------------------- sequences

def stage_sequences(a, referee):
    per_engine = 10
    positions = ["position startpos", "position startpos moves e2e4 e7e5"] + ["position fen " + f for f in FENS[2:]]

    def work(b):
        rng = random.Random(a.seed * 104729 + b)
        faults, done = [], 0
        e = Engine([a.engine])
        try:
            e.send("uci", "setoption name Threads value 4", "setoption name Hash value %d" % rng.choice([1, 16, 64]))
            ready(e)
            for s in range(b * per_engine, min(a.count, (b + 1) * per_engine)):
                last = s == min(a.count, (b + 1) * per_engine) - 1
                pending, position = [], rng.choice(positions)   # the position of each go sent
                mark = len(e.seen)
                e.send(position)
                for _ in range(rng.randint(3, 25)):
                    r = rng.random()
                    if r < 0.15:
                        e.send("setoption name MultiPV value %d" % rng.choice([1, 2, 3, 8, 64, 256, 500]))
                    elif r < 0.22:
                        e.send("setoption name Threads value %d" % rng.choice([1, 2, 4, 4, 4]))
                    elif r < 0.27:
                        e.send(rng.choice(["ucinewgame", "setoption name Clear Hash", "setoption name Hash value 8"]))
                    elif r < 0.37:
                        position = rng.choice(positions)
                        e.send(position)
                    elif r < 0.62:
                        go = rng.choice(["go infinite", "go ponder wtime 1000 btime 1000", "go depth %d" % rng.randint(1, 12),
                                         "go nodes %d" % rng.randint(1, 100000), "go movetime %d" % rng.randint(0, 60),
                                         "go wtime %d btime %d winc 10 binc 10" % (rng.randint(0, 500), rng.randint(0, 500)),
                                         "go mate 2", "go searchmoves e2e4 d2d4 a7a6 infinite"])
                        e.send(go)
                        pending.append(position)
                    elif r < 0.72:
                        e.send("stop")
                    elif r < 0.77:
                        e.send("ponderhit")
                    elif r < 0.85:
                        ready(e)
                    else:
                        time.sleep(rng.random() * 0.3)   # lets a search run and print
                if last and rng.random() < 0.5:
                    e.send("quit")   # while searching: the exit is checked below
                    done += 1
                    break
                e.send("stop")
                ready(e, 120)
                # Every go is answered by one bestmove, legal where it was given.
                answers = lambda: [l.split()[1] for l in e.seen[mark:] if l.startswith("bestmove")]
                while len(answers()) < len(pending):
                    e.send("stop")
                    e.until("bestmove", 60)
                for move, pos in zip(answers(), pending):
                    check_legal(referee, move, pos, "(sequence %d)" % s)
                if len(answers()) > len(pending):
                    raise Fault("%d bestmoves for %d gos (sequence %d)" % (len(answers()), len(pending), s))
                check_search(e, referee, rng.choice(positions), "go depth 4")
                done += 1
        except Fault as f:
            faults.append("%s (sequence batch %d)" % (f, b))
        faults += e.finish()
        return faults, done

    results = run_jobs(a.jobs, (a.count + per_engine - 1) // per_engine, work)
    return [f for r in results for f in r[0]], "%d sequences run to their end" % sum(r[1] for r in results)


# ---------------------------------------------------------------- datagen

def stage_datagen(a, referee):
    args = ["--seed", "11", "--nodes", "400", "--games", "48", "--chunk-games", "4", "--threads", "2"]
    ref = os.path.join(a.workdir, "datagen-ref")
    shutil.rmtree(ref, ignore_errors=True)
    t0 = time.time()
    subprocess.run([a.engine, "--out", ref] + args, check=True, capture_output=True)
    full = time.time() - t0
    faults, kills = [], 0
    for n in range(a.count):
        rng = random.Random(a.seed * 17 + n)
        out = os.path.join(a.workdir, "datagen%02d" % n)
        shutil.rmtree(out, ignore_errors=True)
        # Killed once or twice at random moments, then run to the end.
        for _ in range(rng.randint(1, 2)):
            p = subprocess.Popen([a.engine, "--out", out] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.02, 0.9) * full)
            if p.poll() is None:
                p.send_signal(rng.choice([signal.SIGKILL, signal.SIGTERM, signal.SIGINT]))
                kills += 1
            p.wait()
        r = subprocess.run([a.engine, "--out", out] + args, capture_output=True, text=True)
        if r.returncode:
            faults.append("datagen run %d: resumed run ended with status %d: %s" % (n, r.returncode, r.stderr[-300:]))
        if any(m in r.stderr for m in SANITIZER_MARKS):
            faults.append("sanitizer: datagen run %d" % n)
        cmp = filecmp.dircmp(ref, out)
        differ = cmp.left_only + cmp.right_only + filecmp.cmpfiles(ref, out, cmp.common_files, shallow=False)[1]
        if differ:
            faults.append("datagen run %d: not byte-identical: %s" % (n, " ".join(sorted(differ))))
        shutil.rmtree(out, ignore_errors=True)
    return faults, "%d interrupted generations (%d kills), an uninterrupted one took %.1f s" % (a.count, kills, full)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("stage", choices=["nets", "books", "tables", "sequences", "datagen"])
    ap.add_argument("engine")
    ap.add_argument("workdir")
    ap.add_argument("--count", type=int)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--referee", default="build/quivra")
    ap.add_argument("--network", default="networks/default.nnue")
    ap.add_argument("--tables", default="/work/shared/syzygy")
    ap.add_argument("--randoms", default="/work/shared/data/polyglot-random64.txt")
    a = ap.parse_args()
    a.count = a.count or {"nets": 512, "books": 34, "tables": 8, "sequences": 400, "datagen": 13}[a.stage]
    os.makedirs(a.workdir, exist_ok=True)
    referee = Referee(a.referee)
    t0 = time.time()
    faults, what = globals()["stage_" + a.stage](a, referee)
    referee.e.finish()
    for f in faults:
        print("FAULT " + f)
    kinds = {}
    for f in faults:
        kinds[f.split(":")[0]] = kinds.get(f.split(":")[0], 0) + 1
    print("%s: %s in %.0f s; faults %d%s" % (a.stage, what, time.time() - t0, len(faults),
          "".join(" (%s %d)" % kv for kv in sorted(kinds.items()))))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
