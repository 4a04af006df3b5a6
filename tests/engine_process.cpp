/*
 * Runs a child process on three pipes and exchanges lines of text with it. Sending, reading and
 * waiting go through one poll loop, pump, to which each caller gives its own end condition and
 * deadline. Unsent text waits in pendingInput, output collects in buffer and errBuffer, and a
 * descriptor of -1 marks a stream that is closed. Engine adds the uci handshake on top and uses
 * the isready/readyok exchange as a barrier, so that a stray bestmove shows up before the next
 * command. The free functions at the end pick the printed lines apart.
 */
#include "engine_process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A steady clock, so that setting the system time cannot move a deadline.
long long millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads what is there; false at end of stream or on error.
bool read_some(int fd, std::string& into) {
  char chunk[4096];
  ssize_t n;
  do
    n = read(fd, chunk, sizeof(chunk));
  while (n < 0 && errno == EINTR);
  // Zero bytes mean end of stream. On a non-blocking descriptor EAGAIN only means nothing is there
  // yet, so the stream stays open.
  if (n <= 0)
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  into.append(chunk, size_t(n));
  return true;
}

} // namespace

std::string unique_temp_path(const std::string& stem) {
  static std::atomic<int> counter{ 0 };
  return ::testing::TempDir() + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

CommandOutcome run_command(const std::string& command) {
  CommandOutcome r{ -1, "" };
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

EngineProcess::EngineProcess(const std::vector<std::string>& args, const std::string& binary) {
  int in[2], out[2], err[2];
  // On failure pid and the descriptors stay at -1, and read_line then returns false at once.
  if (pipe(in) || pipe(out) || pipe(err))
    return;

  // Writing to a child that has ended now fails with EPIPE, which pump handles, instead of killing
  // the test program.
  signal(SIGPIPE, SIG_IGN);
  pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Only the three streams: a child holding the pipes of another child
    // started by the same test would keep that one from seeing the end of
    // its input.
    long openMax = sysconf(_SC_OPEN_MAX);
    // This also closes the child's own copy of the write end of its input; with that open it would
    // never see end of input. A limit of 1024 closes 3 to 1023; an unknown or huge one is cut to
    // 65536.
    for (int fd = 3; fd < (openMax > 0 && openMax < 65536 ? openMax : 65536); ++fd)
      close(fd);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test program.
    _exit(127);
  }
  // The child's ends must be closed here too: while the parent holds a write end, reading that
  // pipe never reaches end of stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  toChild = in[1];
  fromChild = out[0];
  errFromChild = err[0];
  // Our ends never block: the pump waits in poll instead
  for (int fd : { toChild, fromChild, errFromChild })
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

EngineProcess::~EngineProcess() {
  close_input();
  if (pid > 0 && !exited) {
    // A result of -1 also stands for an abnormal end, so exited tells whether the child still has
    // to be killed and reaped.
    if (wait_exit(5000) == -1 && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  if (fromChild >= 0)
    close(fromChild);
  if (errFromChild >= 0)
    close(errFromChild);
}

template<typename Done>
bool EngineProcess::pump(Done done, long long deadline) {
  while (!done()) {
    // Input is polled only while text is pending, since an idle writable pipe would make poll
    // return at once every round. The indices follow the streams in use: with nothing pending,
    // output is 0, errors 1 and inIdx stays -1.
    pollfd fds[3];
    int n = 0, inIdx = -1, outIdx = -1, errIdx = -1;
    if (toChild >= 0 && !pendingInput.empty())
      inIdx = n, fds[n++] = { toChild, POLLOUT, 0 };
    if (fromChild >= 0)
      outIdx = n, fds[n++] = { fromChild, POLLIN, 0 };
    if (errFromChild >= 0)
      errIdx = n, fds[n++] = { errFromChild, POLLIN, 0 };

    long long left = deadline - millis();
    if (n == 0 || left <= 0)
      return done();
    int r = poll(fds, nfds_t(n), int(left));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return done();

    // Any event counts, hangups and errors included, so that the write or read itself finds out
    // what happened. A write may take only part of the text; the rest stays for the next round.
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = write(toChild, pendingInput.data(), pendingInput.size());
      if (w > 0)
        pendingInput.erase(0, size_t(w));
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        pendingInput.clear(); // the child closed its input
    }
    if (outIdx >= 0 && fds[outIdx].revents && !read_some(fromChild, buffer)) {
      close(fromChild);
      fromChild = -1;
    }
    if (errIdx >= 0 && fds[errIdx].revents && !read_some(errFromChild, errBuffer)) {
      close(errFromChild);
      errFromChild = -1;
    }
  }
  return true;
}

void EngineProcess::send(const std::string& line) {
  pendingInput += line + "\n";
  // Waits for the child to take the line, reading its output meanwhile
  pump([&] { return pendingInput.empty() || toChild < 0; }, millis() + 60000);
}

void EngineProcess::close_input() {
  if (toChild >= 0) {
    pump([&] { return pendingInput.empty(); }, millis() + 60000);
    close(toChild);
    toChild = -1;
    pendingInput.clear();
  }
}

// A partial line left by a timeout stays in the buffer and is completed by a later call.
bool EngineProcess::read_line(std::string& line, int timeoutMs) {
  pump([&] { return buffer.find('\n') != std::string::npos || fromChild < 0; }, millis() + timeoutMs);
  size_t nl = buffer.find('\n');
  if (nl != std::string::npos) {
    line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    return true;
  }
  // End of output: a last line without its newline
  if (fromChild < 0 && !buffer.empty()) {
    line = buffer;
    buffer.clear();
    return true;
  }
  return false;
}

// One deadline covers all the lines together. Lines are appended, so a caller can collect several
// answers in one vector.
bool EngineProcess::read_until(const std::string& prefix, std::vector<std::string>& lines, int timeoutMs) {
  long long deadline = millis() + timeoutMs;
  std::string line;
  while (true) {
    long long left = deadline - millis();
    if (left <= 0 || !read_line(line, int(left)))
      return false;
    lines.push_back(line);
    if (line.compare(0, prefix.size(), prefix) == 0)
      return true;
  }
}

// UCI engines answer isready even while searching, so readyok does not mean that a search has
// ended.
std::vector<std::string> EngineProcess::sync(int timeoutMs) {
  send("isready");
  std::vector<std::string> lines;
  EXPECT_TRUE(read_until("readyok", lines, timeoutMs)) << "no readyok";
  return lines;
}

// After a timeout the lines read so far are still returned, so the last one is a bestmove only on
// success.
std::vector<std::string> EngineProcess::search(const std::string& position, const std::string& limits, int timeoutMs) {
  send(position);
  send("go " + limits);
  std::vector<std::string> lines;
  EXPECT_TRUE(read_until("bestmove", lines, timeoutMs)) << position << " / go " << limits;
  return lines;
}

void EngineProcess::send_signal(int sig) {
  // Once reaped, the process id may belong to another process.
  if (pid > 0 && !exited)
    kill(pid, sig);
}

int EngineProcess::wait_exit(int timeoutMs) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (exited)
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  long long deadline = millis() + timeoutMs;
  while (millis() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Keep both pipes drained so that a child writing at its end can finish
    if (fromChild >= 0 || errFromChild >= 0)
      pump([] { return false; }, millis() + 2);
    else
      usleep(2000);
  }
  return -1;
}

// Waits the full timeout while the stream is open, even if text has already arrived. The swap
// empties the buffer, so the next call returns only newer text.
std::string EngineProcess::read_stderr(int timeoutMs) {
  // What arrived while reading standard output, and whatever follows until
  // the time is up or the stream ends
  pump([&] { return errFromChild < 0; }, millis() + timeoutMs);
  std::string out;
  out.swap(errBuffer);
  return out;
}

Engine::Engine(Evaluation evaluation, const std::vector<std::string>& args, const std::string& binary)
  : EngineProcess(args, binary) {
  send("uci");
  EXPECT_TRUE(read_until("uciok", introduction, 60000)) << "no uciok";
  if (evaluation == CLASSICAL)
    set("UseNN", "false");
}

std::vector<std::string> Engine::set(const std::string& name, const std::string& value) {
  send("setoption name " + name + " value " + value);
  return sync();
}

std::vector<std::string> Engine::go(const std::string& position, const std::string& limits) {
  std::vector<std::string> lines = search(position, limits);
  // A second bestmove would be printed before readyok and so be counted here.
  EXPECT_EQ(count_prefix(sync(), "bestmove"), 0u) << position << " / go " << limits;
  return lines;
}

std::vector<std::string> Engine::refused(const std::string& command) {
  send(command);
  std::vector<std::string> lines = sync();
  EXPECT_EQ(count_prefix(lines, "bestmove"), 0u) << command;
  return lines;
}

std::string startpos(const std::string& moves) {
  return "position startpos" + (moves.empty() ? "" : " moves " + moves);
}

std::vector<std::string> run_engine(const std::string& input, const std::vector<std::string>& args,
                                    int* exitStatus, std::string* errOut) {
  EngineProcess engine(args);
  if (!input.empty()) {
    std::string data = input;
    // send adds a newline itself, so one at the end is dropped to avoid an extra empty line.
    if (data.back() == '\n')
      data.pop_back();
    engine.send(data);
  }
  engine.close_input();

  std::vector<std::string> lines;
  std::string line;
  while (engine.read_line(line, 60000))
    lines.push_back(line);

  int st = engine.wait_exit(60000);
  if (exitStatus)
    *exitStatus = st;
  if (errOut)
    *errOut = engine.read_stderr();
  return lines;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return starts_with(l, prefix); }));
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream is(line);
  std::vector<std::string> w;
  for (std::string s; is >> s; )
    w.push_back(s);
  return w;
}

// Matches whole words, so "depth" does not find "seldepth". With too few words left it returns
// those there are: "score mate" with n = 2 gives "mate", and a missing key gives "".
std::string field(const std::string& line, const std::string& key, int n) {
  auto w = words(line);
  auto it = std::find(w.begin(), w.end(), key);
  std::string v;
  for (int i = 1; i <= n && it != w.end() && it + i < w.end(); ++i)
    v += (i > 1 ? " " : "") + *(it + i);
  return v;
}

// The spaces around pv keep "multipv" from matching. With several lines per depth this is the one
// printed last, not the first choice.
std::string last_info(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (starts_with(*it, "info depth") && it->find(" pv ") != std::string::npos)
      return *it;
  return "";
}
