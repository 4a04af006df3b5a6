#include "engine_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

EngineProcess::EngineProcess(const std::vector<std::string>& args, const std::string& binary) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err))
    return;

  signal(SIGPIPE, SIG_IGN);
  pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : { in[0], in[1], out[0], out[1], err[0], err[1] })
      close(fd);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  toChild = in[1];
  fromChild = out[0];
  errFromChild = err[0];
}

EngineProcess::~EngineProcess() {
  close_input();
  if (pid > 0 && !exited) {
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

void EngineProcess::send(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0 && toChild >= 0) {
    ssize_t n = write(toChild, p, left);
    if (n <= 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    p += n;
    left -= size_t(n);
  }
}

void EngineProcess::close_input() {
  if (toChild >= 0) {
    close(toChild);
    toChild = -1;
  }
}

bool EngineProcess::read_line(std::string& line, int timeoutMs) {
  long long deadline = millis() + timeoutMs;
  while (true) {
    size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    long long left = deadline - millis();
    if (left <= 0 || fromChild < 0)
      return false;
    pollfd pfd = { fromChild, POLLIN, 0 };
    int r = poll(&pfd, 1, int(left));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    char chunk[4096];
    ssize_t n = read(fromChild, chunk, sizeof(chunk));
    if (n <= 0) {
      if (!buffer.empty()) {
        line = buffer;
        buffer.clear();
        return true;
      }
      return false;
    }
    buffer.append(chunk, size_t(n));
  }
}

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

int EngineProcess::wait_exit(int timeoutMs) {
  if (exited)
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  long long deadline = millis() + timeoutMs;
  while (millis() < deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(2000);
  }
  return -1;
}

std::string EngineProcess::read_stderr(int timeoutMs) {
  std::string out;
  long long deadline = millis() + timeoutMs;
  while (errFromChild >= 0) {
    long long left = deadline - millis();
    if (left <= 0)
      break;
    pollfd pfd = { errFromChild, POLLIN, 0 };
    if (poll(&pfd, 1, int(left)) <= 0)
      break;
    char chunk[4096];
    ssize_t n = read(errFromChild, chunk, sizeof(chunk));
    if (n <= 0)
      break;
    out.append(chunk, size_t(n));
  }
  return out;
}

std::vector<std::string> run_engine(const std::string& input, const std::vector<std::string>& args,
                                    int* exitStatus, std::string* errOut) {
  EngineProcess engine(args);
  if (!input.empty()) {
    std::string data = input;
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
