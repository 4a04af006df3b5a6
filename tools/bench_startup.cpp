// Start-up cost of the engine binary: starts it many times and reports the
// time to "uciok" and to the first "readyok", the processor time of a run
// that only answers "uci", "isready" and "quit" (on a busy machine the
// waiting for a core inflates the first two, not this one), and its peak
// resident memory.
//
//   bench_startup [engine] [runs]     (defaults: build/quivra, 20)
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run { double uciok, readyok, cpuMs, peakMiB; };

// Reads from fd until a line equal to `word` has arrived; false at end of input.
bool read_until(int fd, const char* word, std::string& pending) {
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == word)
        return true;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      return false;
    pending.append(buf, size_t(n));
  }
}

bool run_once(const char* engine, Run& run) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) || pipe(fromChild))
    return false;

  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
    execl(engine, engine, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);

  auto send = [&](const char* text) { return write(toChild[1], text, strlen(text)) == ssize_t(strlen(text)); };
  auto ms_since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };

  std::string pending;
  bool ok = send("uci\n") && read_until(fromChild[0], "uciok", pending);
  run.uciok = ms_since_start();
  ok = ok && send("isready\n") && read_until(fromChild[0], "readyok", pending);
  run.readyok = ms_since_start();
  ok = send("quit\n") && ok;
  close(toChild[1]);

  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(fromChild[0]);
  run.peakMiB = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
  run.cpuMs = (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6
               + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) / 1000.0;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* what, const char* unit, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-10s median %8.1f %s   min %8.1f   max %8.1f\n", what, median(v), unit, v.front(), v.back());
}

} // namespace

int main(int argc, char** argv) {
  const char* engine = argc > 1 ? argv[1] : "build/quivra";
  int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  if (runs < 1) {
    std::fprintf(stderr, "usage: bench_startup [engine] [runs >= 1]\n");
    return 1;
  }

  std::vector<double> uciok, readyok, cpu, peak;
  for (int i = 0; i < runs; ++i) {
    Run r;
    if (!run_once(engine, r)) {
      std::fprintf(stderr, "bench_startup: %s did not answer uci/isready/quit as expected\n", engine);
      return 1;
    }
    uciok.push_back(r.uciok);
    readyok.push_back(r.readyok);
    cpu.push_back(r.cpuMs);
    peak.push_back(r.peakMiB);
  }

  std::printf("%s, %d starts\n", engine, runs);
  report("uciok", "ms ", uciok);
  report("readyok", "ms ", readyok);
  report("cpu time", "ms ", cpu);
  report("peak RSS", "MiB", peak);
  return 0;
}
