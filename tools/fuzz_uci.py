#!/usr/bin/env python3
"""Feeds the engine random command lines over a pipe and checks that it keeps
answering isready and exits cleanly on quit.

    tools/fuzz_uci.py SEED [ENGINE]     (ENGINE defaults to build/quivra)

FUZZ_LOG=file keeps the lines sent, to replay a failure; FUZZ_LINES sets how
many lines are sent (400). Exit status 0 when the engine survived. Besides
word salad it sends the inputs a careless GUI or user sends: unreadable and
huge numbers after every limit word, option values at and beyond their
bounds, debug log files that can and cannot be opened, perft depths up to
beyond the refusal, and benches that refuse to start.
"""
import random, subprocess, sys, time, select, os, tempfile, shutil
random.seed(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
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

env = dict(os.environ)
env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
p = subprocess.Popen([sys.argv[2] if len(sys.argv) > 2 else "build/quivra"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1, env=env)

log = open(os.environ.get("FUZZ_LOG", "/dev/null"), "w")
def send(l):
    log.write(l + "\n"); log.flush()
    try:
        p.stdin.write(l + "\n"); p.stdin.flush()
    except BrokenPipeError:
        pass
out = []
buf = [""]
def drain(timeout):
    end = time.time() + timeout
    fd = p.stdout.fileno()
    while time.time() < end:
        while "\n" in buf[0]:
            line, buf[0] = buf[0].split("\n", 1)
            out.append(line + "\n")
            if line.startswith("readyok"): return True
        r,_,_ = select.select([fd],[],[],0.05)
        if r:
            data = os.read(fd, 65536)
            if not data: return False
            buf[0] += data.decode(errors="replace")
    return None
for i in range(int(os.environ.get("FUZZ_LINES", "400"))):
    if random.random() < 0.5:
        line = structured()
    else:
        n = random.randint(0, 8)
        line = " ".join(random.choice(words) for _ in range(n))
        # A full bench takes minutes, and thread counts in the hundreds take
        # gigabytes: salad never starts either.
        if "bench" in line or line.split()[:1] == ["b"]: continue
        if "Threads" in line: line = line.replace("Threads", "MultiPV")
    if line.split()[:1] in (["quit"],["q"]): continue
    if "infinite" in line or "ponder" in line or "perft" in line: line += "\nstop"
    send(line)
    if line.startswith("go") or line.startswith("g "):
        send("stop")
    if i % 20 == 0:
        send("stop"); send("isready")
        r = drain(30)
        if r is not True:
            print("NO READYOK after", line, "poll", p.poll()); print("".join(out[-6:])); print("stderr:", p.stderr.read()[:300] if p.poll() is not None else ""); sys.exit(1)
send("stop"); send("isready")
r = drain(30)
print("final", r, "exit", p.poll())
send("quit")
try:
    p.wait(10)
except Exception:
    print("did not exit"); p.kill(); sys.exit(1)
err = p.stderr.read()
shutil.rmtree(logdir, ignore_errors=True)
print("rc", p.returncode, "stderr", err[:500])
sys.exit(0 if p.returncode == 0 and r else 1)
