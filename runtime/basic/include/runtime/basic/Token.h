// The tokens of a BASIC program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/basic/Diagnostics.h"

namespace qjv::basic {

enum class Tok {
  Identifier,  // a name that is not a keyword; text as written
  Keyword,     // text in lower case ("if", "end", ...)
  Integer,     // decimal or &h literal that fits 32 bits; value in integer
  Double,      // a literal with a fraction or exponent, or too large for Integer
  String,      // text holds the contents, "" already turned into "
  Color,       // &cRRGGBB; value in integer (0xRRGGBB)
  Operator,    // + - * / \ ^ & = <> < > <= >= ( ) , .
  Newline,     // end of a statement
  End,         // end of the text
};

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int64_t integer = 0;
  double number = 0;
  Position at;
};

// Splits a program into tokens. A leading UTF-8 byte-order mark is skipped;
// LF, CR LF and CR alone all end a line. Comments (', //, Rem) are dropped, a
// "_" at the end of a line joins it to the next, and runs of line ends
// become one Newline token. The list ends with End, after a Newline unless the text
// holds no statement at all.
std::vector<Token> Scan(const std::string& text);

// Whether a word is reserved by the language (case-insensitive).
bool IsKeyword(const std::string& word);

}  // namespace qjv::basic
