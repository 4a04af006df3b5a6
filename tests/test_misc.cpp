/*
 * Checks how the program path is split into directories, what the identification and compiler
 * texts contain, and how the debug log copies console traffic. The log test puts string buffers
 * behind std::cin and std::cout before logging starts and puts the old ones back after it stops,
 * so these swaps must stay nested in that order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include "engine_process.h"
#include "misc.h"

using namespace Zelkor;

TEST(Misc, ProgramPaths) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
  const std::string cwd = buf;

  // A bare name and a ./ name both give the absolute working directory, while other paths are kept
  // as typed up to the last slash, so build/quivra stays the relative build/.
  struct Case { const char* argv0; std::string dir; };
  const Case cases[] = {
    { "./quivra", cwd + "/" },
    { "quivra", cwd + "/" },
    { "/opt/chess/bin/quivra", "/opt/chess/bin/" },
    { "build/quivra", "build/" },
  };
  for (const Case& c : cases) {
    CommandLine::init(c.argv0);
    EXPECT_EQ(CommandLine::argv0, c.argv0);
    EXPECT_EQ(CommandLine::binaryDirectory, c.dir) << c.argv0;
    EXPECT_EQ(CommandLine::workingDirectory, cwd);
  }
}

TEST(Misc, IdentificationAndCompilerReport) {
  EXPECT_EQ(engine_info(false), "Quivra v13.2.1 SE by the Quivra developers");
  EXPECT_EQ(engine_info(true), "Quivra v13.2.1 SE\nid author the Quivra developers");

  std::string report = compiler_info();
  EXPECT_EQ(report.rfind("\nCompiled by ", 0), 0u);
  EXPECT_NE(report.find("\nCompilation settings include:  64bit"), std::string::npos);
  EXPECT_NE(report.find("\n__VERSION__ macro expands to: " __VERSION__ "\n"), std::string::npos);
#if defined(__AVX2__)
  EXPECT_NE(report.find(" AVX2"), std::string::npos);
#endif
#if defined(__POPCNT__)
  EXPECT_NE(report.find(" POPCNT"), std::string::npos);
#endif
}

TEST(Misc, DebugLogMarksEveryLineWithItsDirection) {
  std::string path = unique_temp_path("quivra_debug_log_test.txt");
  std::string ignored = unique_temp_path("quivra_ignored_log.txt");

  std::istringstream input("uci\nisready\n");
  std::ostringstream output;
  std::streambuf* oldIn = std::cin.rdbuf(input.rdbuf());
  std::streambuf* oldOut = std::cout.rdbuf(output.rdbuf());

  Logger::start(path);
  std::string line;
  std::getline(std::cin, line);
  std::cout << "id name Quivra\nuciok" << std::endl;
  std::getline(std::cin, line);
  std::cout << "readyok" << std::endl;
  // A start while a log is open is ignored, so this second file is never created. The empty name
  // then ends logging, before the first file is read back.
  Logger::start(ignored);
  Logger::start("");

  // Logging has stopped: this line reaches the output but not the log.
  std::cout << "after" << std::endl;

  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);

  EXPECT_EQ(output.str(), "id name Quivra\nuciok\nreadyok\nafter\n");

  std::ifstream log(path);
  std::stringstream content;
  content << log.rdbuf();
  // Marks go on lines, not on writes: the one write of two lines above gives two marked entries.
  EXPECT_EQ(content.str(), ">> uci\n<< id name Quivra\n<< uciok\n>> isready\n<< readyok\n");
  EXPECT_FALSE(std::ifstream(ignored).good());
  std::remove(ignored.c_str());
  std::remove(path.c_str());
}
