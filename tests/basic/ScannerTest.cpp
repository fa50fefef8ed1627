// The scanner: token kinds and values, comments, continuation, positions.
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/basic/Token.h"

namespace {

using namespace qjv::basic;

// The tokens in a compact form: I:name K:keyword N:int D:double S:text
// C:RRGGBB O:op NL, without the final End.
std::string Render(const std::string& text) {
  std::string s;
  for (const Token& t : Scan(text)) {
    if (!s.empty() && t.kind != Tok::End) s += ' ';
    char buf[32];
    switch (t.kind) {
      case Tok::Identifier: s += "I:" + t.text; break;
      case Tok::Keyword: s += "K:" + t.text; break;
      case Tok::Integer: s += "N:" + std::to_string(t.integer); break;
      case Tok::Double: s += "D:" + t.text; break;
      case Tok::String: s += "S:" + t.text; break;
      case Tok::Color:
        std::snprintf(buf, sizeof buf, "C:%06llX", static_cast<unsigned long long>(t.integer));
        s += buf;
        break;
      case Tok::Operator: s += "O:" + t.text; break;
      case Tok::Newline: s += "NL"; break;
      case Tok::End: break;
    }
  }
  return s;
}

TEST(Scanner, TokensOfEachKind) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"DIM x As Integer", "K:dim I:x K:as I:Integer NL"},
      {"x=2147483647", "I:x O:= N:2147483647 NL"},
      {"x = 2147483648", "I:x O:= D:2147483648 NL"},  // too large for an Integer
      {"1.5 2e3 7E-2 3.", "D:1.5 D:2e3 D:7E-2 N:3 O:. NL"},
      {"&hFF &h7fffffff &hFFFFFFFF", "N:255 N:2147483647 N:-1 NL"},
      {"&cFF0000 &c00ff7f", "C:FF0000 C:00FF7F NL"},
      {"a & b", "I:a O:& I:b NL"},
      {"\"say \"\"hi\"\"\"", "S:say \"hi\" NL"},
      {"a<>b <= >= < >", "I:a O:<> I:b O:<= O:>= O:< O:> NL"},
      {"d.FadeGamma 500, &c000000", "I:d O:. I:FadeGamma N:500 O:, C:000000 NL"},
      {"x = 1 ' comment\n// another\nRem more\ny = 2 REM tail", "I:x O:= N:1 NL I:y O:= N:2 NL"},
      {"a = 1 + _\n    2", "I:a O:= N:1 O:+ N:2 NL"},
      {"a = 1 + _ ' why\n2", "I:a O:= N:1 O:+ N:2 NL"},
      {"my_var1 = 0", "I:my_var1 O:= N:0 NL"},
      {"\n\n\nPrint\r\n\r\n", "K:print NL"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text), c.tokens) << c.text;
}

TEST(Scanner, PositionsAreLineAndColumn) {
  auto tokens = Scan("Dim a As Integer\n  a = 1 + _\n  2\n");
  ASSERT_GE(tokens.size(), 8u);
  EXPECT_EQ(tokens[0].at.line, 1);
  EXPECT_EQ(tokens[0].at.col, 1);
  EXPECT_EQ(tokens[3].at.col, 10);  // Integer
  EXPECT_EQ(tokens[5].at.line, 2);  // a
  EXPECT_EQ(tokens[5].at.col, 3);
  EXPECT_EQ(tokens[9].text, "2");  // on the continued line
  EXPECT_EQ(tokens[9].at.line, 3);
  EXPECT_EQ(tokens[9].at.col, 3);
}

TEST(Scanner, MalformedTextIsReportedWhereItStarts) {
  struct Case {
    const char* text;
    int line, col;
    const char* message;
  } cases[] = {
      {"Print \"abc", 1, 7, "unterminated string"},
      {"x = \"a\nb\"", 1, 5, "unterminated string"},
      {"c = &cFF00", 1, 5, "six hex digits"},
      {"c = &cFF00FF00", 1, 5, "six hex digits"},
      {"c = &cFF00GG", 1, 5, "malformed colour"},
      {"x = &h123456789", 1, 5, "longer than 8 digits"},
      {"x = 12abc", 1, 7, "malformed number"},
      {"x = 1e999", 1, 5, "out of range"},
      {"\nPrint 1 $", 2, 9, "unexpected character '$'"},
      {"Print 1 _ 2", 1, 9, "only at its end"},
  };
  for (const auto& c : cases) {
    try {
      Scan(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const SourceError& e) {
      EXPECT_EQ(e.at.line, c.line) << c.text;
      EXPECT_EQ(e.at.col, c.col) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

// Line ends as editors write them, and a byte-order mark: the same tokens,
// lines counted the same way.
TEST(Scanner, LineEndsAndByteOrderMark) {
  struct Case {
    const char* what;
    std::string text;
    int secondLine = 2;  // the line of the second Print
  } cases[] = {
      {"LF", "Print 1\nPrint 2\n"},
      {"CR LF", "Print 1\r\nPrint 2\r\n"},
      {"CR alone", "Print 1\rPrint 2\r"},
      {"mixed", "Print 1\r\nPrint 2\n"},
      {"a byte-order mark first", "\xEF\xBB\xBFPrint 1\nPrint 2"},
      {"a mark and CR LF", "\xEF\xBB\xBFPrint 1\r\nPrint 2\r\n"},
      {"a continuation before CR LF", "Print _\r\n1\r\nPrint 2", 3},
      {"a continuation before CR", "Print _\r1\rPrint 2", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.text), "K:print N:1 NL K:print N:2 NL") << c.what;
    auto tokens = Scan(c.text);
    const Token& second = tokens[tokens.size() - 4];  // the second Print
    EXPECT_EQ(second.at.line, c.secondLine) << c.what;
    EXPECT_EQ(second.at.col, 1) << c.what;
  }
  // The first token after a mark is at column 1; a mark elsewhere is text
  // the scanner does not know.
  EXPECT_EQ(Scan("\xEF\xBB\xBFx")[0].at.col, 1);
  EXPECT_THROW(Scan("x = 1\n\xEF\xBB\xBFy = 2"), SourceError);
  // A CR ends a string as a LF does.
  EXPECT_THROW(Scan("x = \"a\rb\""), SourceError);
}

}  // namespace
