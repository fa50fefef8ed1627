// Print and Str formats: a Double in the shortest text that reads back to
// the same value.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>

#include "runtime/basic/Format.h"

namespace {

using namespace qjv::basic;

// The table pins the exact text, including the sign of -0 and both ends of the Double range; the
// loop then checks the read-back rule on arbitrary values.
TEST(Format, DoublesReadBackExactlyAndShortest) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},         {-0.0, "-0"},        {1.0, "1"},          {0.5, "0.5"},       {-2.25, "-2.25"},
      {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},          {1e21, "1e+21"},     {1e-7, "1e-07"},
      {123456.0, "123456"}, {DBL_MAX, "1.7976931348623157e+308"}, {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.value;

  // The fixed seed gives the same 2000 bit patterns on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Random bits can form an infinity or a NaN, which have no number to read back; their texts
    // are checked after the loop.
    if (!std::isfinite(d)) continue;
    std::string text = FormatDouble(d);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    // Never longer than the 17 significant digits that always suffice.
    char longest[40];
    std::snprintf(longest, sizeof longest, "%.17g", d);
    EXPECT_LE(text.size(), std::strlen(longest)) << text << " vs " << longest;
  }
  EXPECT_EQ(FormatDouble(NAN), "NAN");
  EXPECT_EQ(FormatDouble(-INFINITY), "-INF");
}

// A Color prints as six hex digits in capitals, with leading zeros kept: 0x0000ff becomes
// &c0000FF.
TEST(Format, ValuesOfEachType) {
  EXPECT_EQ(FormatValue(int32_t{-7}), "-7");
  EXPECT_EQ(FormatValue(true), "True");
  EXPECT_EQ(FormatValue(qjv::Color{0xabcdef}), "&cABCDEF");
  EXPECT_EQ(FormatValue(qjv::Color{0x0000ff}), "&c0000FF");
  EXPECT_EQ(FormatValue(qjv::Nil{}), "Nil");
  EXPECT_EQ(FormatValue(std::string("text")), "text");
}

// Reading stops at the first character that cannot continue the number: "0x10" gives 0, "1e" gives
// 1 because the exponent has no digits.
TEST(Format, ValReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"42", 42},     {"  -3.5e2x", -350}, {"+7", 7},     {".5", 0.5},  {"5.", 5},    {"1e", 1},
      {"&hff", 255},  {"&h", 0},           {"abc", 0},    {"", 0},      {"-", 0},     {".", 0},
      {"nan", 0},     {"inf", 0},          {"0x10", 0},   {"12 34", 12},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseVal(c.text), c.value) << c.text;
}

}  // namespace
