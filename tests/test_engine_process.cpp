// The harness that drives child processes: it must never stall on a child
// that writes much on one stream while the test reads or writes another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "engine_process.h"

namespace {

TEST(EngineProcessHarness, ChildFillingStandardErrorDoesNotStallStandardOutput) {
  // Far more than a pipe holds goes to standard error before the line the
  // test waits for
  EngineProcess child({ "-c", "head -c 300000 /dev/zero | tr '\\000' x >&2; echo done" }, "/bin/sh");
  std::string line;
  ASSERT_TRUE(child.read_line(line, 20000));
  EXPECT_EQ(line, "done");
  EXPECT_EQ(child.wait_exit(20000), 0);
  std::string err = child.read_stderr();
  EXPECT_EQ(err.size(), 300000u);
  EXPECT_EQ(err.find_first_not_of('x'), std::string::npos);
}

TEST(EngineProcessHarness, LongInputToAChildThatAnswersEveryLine) {
  // cat answers each line at once; the test reads nothing until all is sent
  EngineProcess child({}, "/bin/cat");
  const std::string text(99, 'y');
  const int count = 5000; // about half a megabyte each way
  for (int i = 0; i < count; ++i)
    child.send(text);
  child.close_input();
  int lines = 0;
  for (std::string line; child.read_line(line, 20000); ++lines)
    ASSERT_EQ(line, text);
  EXPECT_EQ(lines, count);
  EXPECT_EQ(child.wait_exit(20000), 0);
}

TEST(EngineProcessHarness, RunEngineCollectsBothStreams) {
  int status = -1;
  std::string err;
  auto out = run_engine("isready\nquit\n", {}, &status, &err);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "readyok");
  EXPECT_EQ(err, "");
}

TEST(EngineProcessHarness, TemporaryPathsAreUnique) {
  std::string a = unique_temp_path("stem.txt"), b = unique_temp_path("stem.txt");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(::testing::TempDir(), 0), 0u);
  EXPECT_NE(a.find("stem.txt-" + std::to_string(getpid()) + "-"), std::string::npos);
}

} // namespace
