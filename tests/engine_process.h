// Runs the engine binary as a child process over pipes, the way a GUI does.
#ifndef QUIVRA_TESTS_ENGINE_PROCESS_H
#define QUIVRA_TESTS_ENGINE_PROCESS_H

#include <string>
#include <vector>

#include <sys/types.h>

class EngineProcess {
public:
  // Starts the binary with the given arguments (none: interactive mode).
  explicit EngineProcess(const std::vector<std::string>& args = {}, const std::string& binary = QUIVRA_BINARY);
  ~EngineProcess();

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  void send(const std::string& line);
  void close_input();

  // Next line of standard output without its newline; false on timeout or end of output.
  bool read_line(std::string& line, int timeoutMs = 10000);

  // Reads lines until one starts with the prefix; collects everything read, that line included.
  bool read_until(const std::string& prefix, std::vector<std::string>& lines, int timeoutMs = 10000);

  // Waits for the process to end; returns its exit status, or -1 on timeout or abnormal end.
  int wait_exit(int timeoutMs = 10000);

  // Everything the process wrote on standard error so far.
  std::string read_stderr(int timeoutMs = 200);

private:
  pid_t pid = -1;
  int toChild = -1, fromChild = -1, errFromChild = -1;
  std::string buffer;
  bool exited = false;
  int status = 0;
};

// Runs the engine with the given standard input and arguments until it exits;
// returns its standard output split into lines.
std::vector<std::string> run_engine(const std::string& input, const std::vector<std::string>& args = {},
                                    int* exitStatus = nullptr, std::string* errOut = nullptr);

#endif
