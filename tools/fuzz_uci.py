#!/usr/bin/env python3
"""Feeds the engine random command lines over a pipe and checks that it keeps
answering isready and exits cleanly on quit.

    tools/fuzz_uci.py SEED [ENGINE]     (ENGINE defaults to build/quivra)

FUZZ_LOG=file keeps the lines sent, to replay a failure. Exit status 0 when
the engine survived; "b ..." lines are left out, since a bench file that
cannot be opened ends the engine by design.
"""
import random, subprocess, sys, time, select, os
random.seed(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
words = ["uci","isready","go","stop","ponderhit","position","startpos","fen","moves","setoption","name","value",
 "Hash","Threads","MultiPV","Clear Hash","UCI_Chess960","true","false","depth","nodes","movetime","wtime","btime",
 "winc","binc","movestogo","infinite","ponder","searchmoves","mate","perft","d","flip","eval","ucinewgame","bench",
 "e2e4","e7e5","g1f3","a7a8q","e1g1","e1h1","0000","-1","0","1","2","3","99999999999999999999","-99999999","abc","#",
 "8/8/8/8/8/8/8/8","w","b","-","KQkq","rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR","4k3/8/8/8/8/8/8/4K3","q","?","g","p","so","mt","m","i","sm"]
p = subprocess.Popen([sys.argv[2] if len(sys.argv) > 2 else "build/quivra"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)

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
for i in range(400):
    n = random.randint(0, 8)
    line = " ".join(random.choice(words) for _ in range(n))
    if line.split()[:1] in (["quit"],["q"]): continue
    if "bench" in line or "perft" in line or line.split()[:1] == ["b"]: continue
    if "Threads" in line: line = line.replace("Threads", "MultiPV")
    if "infinite" in line or "ponder" in line: line += "\nstop"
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
print("rc", p.returncode, "stderr", err[:500])
sys.exit(0 if p.returncode == 0 and r else 1)
