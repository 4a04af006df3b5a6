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

  // Sends isready; returns everything printed until readyok, that line
  // included. Not answering in time fails the test.
  std::vector<std::string> sync(int timeoutMs = 60000);

  // Sends the position line and "go " + limits; returns everything printed up
  // to and including the bestmove. Not answering in time fails the test.
  std::vector<std::string> search(const std::string& position, const std::string& limits, int timeoutMs = 60000);

  // Sends the process a signal.
  void send_signal(int sig);
  // Waits for the process to end; returns its exit status, or -1 on timeout or abnormal end.
  int wait_exit(int timeoutMs = 10000);

  // Everything the process wrote on standard error so far, waiting up to
  // the timeout for more.
  std::string read_stderr(int timeoutMs = 200);

private:
  // Moves data between the pipes until the condition holds or the time is
  // up: pending input goes to the child, both output streams are read into
  // their buffers, so that a child blocked on one stream never stalls the
  // other. Returns the condition's last value.
  template<typename Done>
  bool pump(Done done, long long deadline);

  pid_t pid = -1;
  int toChild = -1, fromChild = -1, errFromChild = -1;
  std::string buffer, errBuffer, pendingInput;
  bool exited = false;
  int status = 0;
};

// The engine as a GUI drives it: started and introduced with "uci". Tests
// whose results depend on what the evaluation says pin the evaluation they
// were written for, so that a new network cannot quietly change what they
// check; the others run the engine as it ships.
class Engine : public EngineProcess {
public:
  enum Evaluation { AS_SHIPPED, CLASSICAL };

  explicit Engine(Evaluation evaluation = AS_SHIPPED, const std::vector<std::string>& args = {},
                  const std::string& binary = QUIVRA_BINARY);

  // Sets an option; returns what the engine printed until it was ready again.
  std::vector<std::string> set(const std::string& name, const std::string& value);

  // Runs one search to its bestmove (see EngineProcess::search); once the
  // engine has settled, no second bestmove may follow.
  std::vector<std::string> go(const std::string& position, const std::string& limits);

  // Runs a command that must not start a search; returns its output.
  std::vector<std::string> refused(const std::string& command);

  // Everything printed up to and including uciok.
  std::vector<std::string> introduction;
};

// The position command for the start position followed by the moves, which
// are separated by spaces (none: the start position itself).
std::string startpos(const std::string& moves = "");

// Runs the engine with the given standard input and arguments until it exits;
// returns its standard output split into lines.
std::vector<std::string> run_engine(const std::string& input, const std::vector<std::string>& args = {},
                                    int* exitStatus = nullptr, std::string* errOut = nullptr);

// Reading the engine's lines.
bool starts_with(const std::string& s, const std::string& prefix);
size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix);
std::vector<std::string> words(const std::string& line);
// The n words after a keyword of an info line ("score" gives "cp 12" or "mate 3").
std::string field(const std::string& line, const std::string& key, int n = 1);
// The last "info depth" line with a principal variation, or "".
std::string last_info(const std::vector<std::string>& lines);

// A path in the temporary folder that no other test, and no other test
// process running at the same time, uses: the stem with the process id and a
// counter.
std::string unique_temp_path(const std::string& stem);

// A shell command run to its end: its exit status (-1 when it did not exit
// normally) and its standard output and error together.
struct CommandOutcome {
  int status;
  std::string output;
};
CommandOutcome run_command(const std::string& command);

#endif
