// The pieces of the trainer that a run relies on without seeing them: the
// schedules of its rates, the argument parser of every tool, the loss plot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arguments.h"
#include "loss_plot.h"
#include "schedule.h"

using namespace Zelkor;

TEST(Schedule, ValuesAlongTheRun) {
  using Trainer::Schedule;
  struct Case {
    Schedule s;
    double progress;
    double value;
  } cases[] = {
    { { Schedule::CONSTANT, 0.5, 0.1, 1 }, 7.5, 0.5 },
    { { Schedule::STEP, 1e-3, 0, 0.5 }, 0.0, 1e-3 },
    { { Schedule::STEP, 1e-3, 0, 0.5 }, 0.99, 1e-3 },   // a step changes only between epochs
    { { Schedule::STEP, 1e-3, 0, 0.5 }, 2.0, 2.5e-4 },
    { { Schedule::LINEAR, 1.0, 0.5, 1 }, 0.0, 1.0 },
    { { Schedule::LINEAR, 1.0, 0.5, 1 }, 5.0, 0.75 },
    { { Schedule::LINEAR, 1.0, 0.5, 1 }, 10.0, 0.5 },
    { { Schedule::LINEAR, 1.0, 0.5, 1 }, 12.0, 0.5 },   // never past its end
    { { Schedule::COSINE, 1.0, 0.0, 1 }, 0.0, 1.0 },
    { { Schedule::COSINE, 1.0, 0.0, 1 }, 5.0, 0.5 },
    { { Schedule::COSINE, 1.0, 0.0, 1 }, 2.5, (1 + std::cos(M_PI / 4)) / 2 },
    { { Schedule::COSINE, 1.0, 0.0, 1 }, 10.0, 0.0 },
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.s.at(c.progress, 10), c.value, 1e-12) << c.s.describe() << " at " << c.progress;

  int kind = -1;
  for (auto [name, k] : { std::pair{ "constant", Schedule::CONSTANT }, { "step", Schedule::STEP },
                          { "linear", Schedule::LINEAR }, { "cosine", Schedule::COSINE } }) {
    EXPECT_TRUE(Trainer::parse_schedule_kind(name, kind));
    EXPECT_EQ(kind, k);
  }
  EXPECT_FALSE(Trainer::parse_schedule_kind("exponential", kind));
}

TEST(ToolArguments, ParserReadsNumbersStrictly) {
  struct Case {
    const char* text;
    bool asInt, asUnsigned, asReal;
  } cases[] = {
    { "42", true, true, true },
    { "-7", true, false, true },
    { "1e-3", false, false, true },
    { "", false, false, false },
    { " 5", false, false, false },
    { "5x", false, false, false },
    { "99999999999999999999", false, false, true },
    { "inf", false, false, false },
    { "nan", false, false, false },
  };
  for (const Case& c : cases) {
    int64_t i;
    uint64_t u;
    double d;
    EXPECT_EQ(Tools::parse_number(c.text, i), c.asInt) << c.text;
    EXPECT_EQ(Tools::parse_number(c.text, u), c.asUnsigned) << c.text;
    EXPECT_EQ(Tools::parse_number(c.text, d), c.asReal) << c.text;
  }

  int threads = 1;
  uint32_t games = 0;
  bool follow = false;
  std::vector<std::string> data;
  Tools::Arguments args("tool", "[options]", "");
  args.number("--threads", threads, "threads");
  args.number("--games", games, "games");
  args.flag("--follow", follow, "follow");
  args.texts("--data", data, "DIR", "data");
  const char* good[] = { "tool", "--data", "a", "--threads", "3", "--follow", "--data", "b", "--games", "4294967295" };
  EXPECT_EQ(args.parse(10, good), -1);
  EXPECT_EQ(threads, 3);
  EXPECT_EQ(games, 4294967295u);
  EXPECT_TRUE(follow);
  EXPECT_EQ(data, std::vector<std::string>({ "a", "b" }));
  // Beyond the variable's range, or no value: refused with exit code 2.
  const char* tooMany[] = { "tool", "--games", "4294967296" };
  EXPECT_EQ(args.parse(3, tooMany), 2);
  const char* noValue[] = { "tool", "--threads" };
  EXPECT_EQ(args.parse(2, noValue), 2);
  EXPECT_NE(args.usage().find("--games N"), std::string::npos);
}

TEST(LossPlot, AxesNumbersAndLegend) {
  const std::vector<Plot::Series> series = { { "train", { 0.05, 0.04, 0.035, 0.033 } },
                                             { "validation", { 0.052, 0.045, 0.041, 0.042 } } };
  const Plot::Image img = Plot::render(series, "epoch", "loss");
  auto is = [&](int x, int y, const uint8_t c[3]) { return std::equal(c, c + 3, img.at(x, y)); };
  auto count = [&](int x0, int y0, int x1, int y1, const uint8_t c[3]) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        n += is(x, y, c);
    return n;
  };
  const uint8_t Black[3] = { 0, 0, 0 };
  // Tick numbers left of the y axis (x = 70) and below the x axis (y = 355),
  // axis labels, and both series' colours in the plot and in the legend.
  EXPECT_GT(count(0, 30, 64, 355, Black), 100);
  EXPECT_GT(count(70, 360, 620, 380, Black), 20);
  EXPECT_GT(count(0, 0, 60, 20, Black), 10);       // "loss"
  EXPECT_GT(count(250, 380, 400, 400, Black), 10); // "epoch"
  for (int s = 0; s < 2; ++s) {
    EXPECT_GT(count(71, 30, 620, 354, Plot::Colours[s]), 50) << series[size_t(s)].first;
    EXPECT_GT(count(480, 0, 640, 25, Plot::Colours[s]), 10) << series[size_t(s)].first;
  }
  // The first train point sits at the top of its range, the last at the bottom.
  EXPECT_GT(count(66, 20, 76, 80, Plot::Colours[0]), 0);

  const std::vector<uint8_t> png = Plot::encode_png(img);
  const uint8_t signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
  ASSERT_GT(png.size(), 640u * 400 * 3);
  EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
}
