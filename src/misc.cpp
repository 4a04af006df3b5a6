#include "misc.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "network/evaluate_nnue.h"
#include "version.h"

namespace Zelkor {

// Set in one place, the project line of CMakeLists.txt.
const std::string Version = QUIVRA_VERSION;

namespace {

// The debug log is written by the command loop (input) and by every thread
// that prints (output): one lock keeps its lines whole.
std::mutex logMutex;

// Forwards every character to the stream buffer it replaced and copies it to
// the log. Each direction collects its own line and writes it whole, marked
// with the traffic's direction, so input and output never mix in one line.
struct Tie : public std::streambuf {
  Tie(std::streambuf* b, std::ofstream& f, const char* p) : buf(b), file(f), prefix(p) {}

  // A log whose writes fail (a full disk, /dev/full) is reported once, as a
  // whole line straight to the real output: a flush comes at the end of a
  // line, under the output lock of the line that was printed.
  int sync() override {
    std::unique_lock<std::mutex> lk(logMutex);
    file.flush();
    if (file.fail() && reportFailure && !failureReported) {
      failureReported = true;
      lk.unlock();
      const std::string msg = "info string Writing the debug log file failed; no more is logged\n";
      buf->sputn(msg.data(), std::streamsize(msg.size()));
    }
    return buf->pubsync();
  }
  int overflow(int c) override { return log(buf->sputc(char(c))); }
  int underflow() override { return buf->sgetc(); }
  int uflow() override { return log(buf->sbumpc()); }

  // Writes what is left of a line, when logging stops.
  void finish() {
    std::lock_guard<std::mutex> lk(logMutex);
    if (!line.empty())
      file << prefix << line << '\n';
    line.clear();
  }

  std::streambuf* buf;
  bool reportFailure = false; // set on the output side only
  bool failureReported = false;

private:
  std::ofstream& file;
  const char* prefix;
  std::string line;

  // Returns c unchanged, so callers pass on the real buffer's result. The text reaches the file at
  // a newline, or through finish() when logging stops.
  int log(int c) {
    if (c == EOF)
      return c;
    std::lock_guard<std::mutex> lk(logMutex);
    if (c == '\n') {
      file << prefix << line << '\n';
      line.clear();
    }
    else
      line += char(c);
    return c;
  }
};

class DebugLog {
  DebugLog() : in(std::cin.rdbuf(), file, ">> "), out(std::cout.rdbuf(), file, "<< ") {}
  ~DebugLog() { start(""); }

  std::ofstream file;
  Tie in, out;

public:
  // A file that cannot be opened is reported and no log is kept; the engine
  // goes on, and a later name is tried afresh.
  static void start(const std::string& fname) {
    static DebugLog l;

    if (!fname.empty() && !l.file.is_open()) {
      std::string problem = Files::blocking_kind(fname);
      if (problem.empty())
        l.file.open(fname, std::ofstream::out | std::ofstream::trunc);
      if (!l.file.is_open()) {
        sync_cout << "info string Unable to open debug log file " << fname
                  << (problem.empty() ? "" : ": " + problem) << "; no log is kept" << sync_endl;
        return;
      }
      l.out.reportFailure = true;
      l.out.failureReported = false;
      std::cin.rdbuf(&l.in);
      std::cout.rdbuf(&l.out);
    }
    else if (fname.empty() && l.file.is_open()) {
      std::cout.rdbuf(l.out.buf);
      std::cin.rdbuf(l.in.buf);
      l.in.finish();
      l.out.finish();
      l.file.close();
    }
  }
};

} // namespace

void Logger::start(const std::string& fname) { DebugLog::start(fname); }

std::string Files::blocking_kind(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) == -1)
    return "";
  return S_ISFIFO(st.st_mode) ? "a named pipe, not a regular file"
       : S_ISSOCK(st.st_mode) ? "a socket, not a regular file" : "";
}

void fatal_exit(const std::string& message) {
  // _Exit flushes no streams, so this is done by hand. With a log open, the flush goes through
  // Tie::sync and flushes the log file too.
  std::cout.flush();
  std::cerr << message << std::endl;
  std::_Exit(EXIT_FAILURE);
}

std::string engine_info(bool to_uci) {
  const std::string months("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec");
  std::string month, day, year;
  std::stringstream ss, date(__DATE__); // __DATE__ reads like "Jun 13 2021"

  ss << "Quivra " << Version;

  // Names start four characters apart in months: "Jun" is found at 20, giving 1 + 20 / 4 = 6, so
  // "Jun 13 2021" is written as 130621.
  if (Version.empty()) {
    date >> month >> day >> year;
    ss << std::setfill('0') << std::setw(2) << day
       << std::setw(2) << (1 + months.find(month) / 4) << year.substr(2);
  }

  ss << (to_uci ? "\nid author " : " by ") << "the Quivra developers";
  return ss.str();
}

std::string compiler_info() {
// Two levels are needed because # does not expand its argument: stringify expands the version
// macro first, then stringify2 quotes the number.
#define stringify2(x) #x
#define stringify(x) stringify2(x)
#define make_version_string(major, minor, patch) stringify(major) "." stringify(minor) "." stringify(patch)

  std::string compiler = "\nCompiled by ";

#if defined(__clang__)
  compiler += "clang++ ";
  compiler += make_version_string(__clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  compiler += "g++ (GNUC) ";
  compiler += make_version_string(__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  compiler += "unknown compiler";
#endif

#if defined(__APPLE__)
  compiler += " on Apple";
#elif defined(__linux__)
  compiler += " on Linux";
#elif defined(_WIN32)
  compiler += " on Microsoft Windows";
#else
  compiler += " on unknown system";
#endif

#if defined(__x86_64__)
  compiler += " x86-64";
#elif defined(__aarch64__)
  compiler += " arm64";
#endif

  compiler += "\nCompilation settings include: ";
#if defined(__x86_64__) || defined(__aarch64__) || defined(_WIN64)
  compiler += " 64bit";
#else
  compiler += " 32bit";
#endif
#if defined(__AVX512F__)
  compiler += " AVX512";
#endif
#if defined(__AVX2__)
  compiler += " AVX2";
#endif
#if defined(__SSE4_1__)
  compiler += " SSE41";
#endif
#if defined(__SSSE3__)
  compiler += " SSSE3";
#endif
#if defined(__SSE2__)
  compiler += " SSE2";
#endif
#if defined(__BMI2__)
  compiler += " BMI2";
#endif
#if defined(__POPCNT__) || defined(__aarch64__)
  compiler += " POPCNT";
#endif
#if defined(__ARM_NEON) || defined(__aarch64__)
  compiler += " NEON";
#endif
#if !defined(NDEBUG)
  compiler += " DEBUG";
#endif

  compiler += "\n__VERSION__ macro expands to: ";
#ifdef __VERSION__
  compiler += __VERSION__;
#else
  compiler += "(undefined macro)";
#endif
  compiler += "\nNetwork evaluation vector path: ";
  compiler += Eval::NNUE::simd_path();
  compiler += "\n";
  return compiler;
}

std::ostream& operator<<(std::ostream& os, SyncCout sc) {
  // One mutex serves all streams. It is not recursive, so a thread must write SYNC_UNLOCK before
  // its next SYNC_LOCK.
  static std::mutex m;
  if (sc == SYNC_LOCK)
    m.lock();
  if (sc == SYNC_UNLOCK)
    m.unlock();
  return os;
}

void* large_page_alloc(size_t size) {
  [[maybe_unused]] constexpr size_t HugePage = size_t(2) << 20;
#if defined(__linux__)
  const size_t alignment = size >= HugePage ? HugePage : 4096;
#else
  const size_t alignment = 4096;
#endif
  void* mem = nullptr;
  if (size == 0 || posix_memalign(&mem, alignment, size) != 0)
    return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (alignment == HugePage)
    madvise(mem, size, MADV_HUGEPAGE);
#endif
  return mem;
}

void run_in_parallel(size_t shares, const std::function<void(size_t)>& work) {
#if defined(__EMSCRIPTEN__)
  for (size_t i = 0; i < shares; ++i)
    work(i);
#else
  std::vector<std::thread> threads;
  threads.reserve(shares);
  for (size_t i = 1; i < shares; ++i)
    try {
      threads.emplace_back(work, i);
    } catch (const std::system_error&) {
      work(i);
    }
  if (shares > 0)
    work(0);
  for (std::thread& th : threads)
    th.join();
#endif
}

namespace CommandLine {

std::string argv0;
std::string binaryDirectory;
std::string workingDirectory;

void init(const char* arg0) {
  const std::string pathSeparator = "/";

  argv0 = arg0 ? arg0 : "";

  char buff[40000];
  char* cwd = getcwd(buff, sizeof(buff));
  workingDirectory = cwd ? cwd : "";

  // With working directory /home/u, "quivra" and "./quivra" both give /home/u/, and "./bin/quivra"
  // gives /home/u/bin/. A path such as "bin/quivra" stays relative, as bin/.
  binaryDirectory = argv0;
  size_t pos = binaryDirectory.find_last_of("\\/");
  if (pos == std::string::npos)
    binaryDirectory = "." + pathSeparator;
  else
    binaryDirectory.resize(pos + 1);

  if (binaryDirectory.find("." + pathSeparator) == 0)
    binaryDirectory.replace(0, 1, workingDirectory);
}

} // namespace CommandLine

} // namespace Zelkor
