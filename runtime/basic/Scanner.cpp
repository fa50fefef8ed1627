// The scanner: program text to tokens with their line and column.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "runtime/basic/Token.h"
#include "runtime/lang/Names.h"

namespace qjv::basic {

namespace {

// Every entry is lower case, so a word must be lowered before it is looked up here, as ScanWord
// and IsKeyword both do.
const std::set<std::string>& Keywords() {
  static const std::set<std::string> words = {
      "and",  "as",   "case", "catch", "dim", "do", "each", "else", "elseif", "end", "exit", "false",
      "finally", "for", "function", "if", "in", "is", "loop", "mod", "new", "next", "nil", "not", "or",
      "print", "raise", "redim", "rem", "return", "select", "step", "sub", "then", "to", "true", "try",
      "until", "wend", "while", "xor"};
  return words;
}

// The text with its line ends made LF: CR LF and a CR alone end a line as
// LF does. A UTF-8 byte-order mark at the start is dropped.
std::string NormalizeLineEnds(const std::string& text) {
  // A text shorter than three bytes cannot compare equal to the mark, so it needs no length test.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string out;
  out.reserve(text.size() - start);
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += '\n';
      // The LF of a CR LF pair is skipped because its CR has already given the line end. A CR
      // followed by CR LF therefore gives two line ends, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// The casts matter: the ctype functions are undefined for negative values, which bytes above 127
// become where char is signed. An underscore may continue a word but not start one, which leaves a
// leading "_" free to mark a continuation.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Makes one pass over a text whose line ends are already LF. It keeps a reference to that text, so
// the text must outlive it, and Run moves the tokens out, so a Scanner serves for one run. Each
// scanning method starts with pos_ on the first character of its piece and leaves it just past the
// last.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}

  // The order of the tests decides: "//" must be seen before "/" can be an operator, and a literal
  // prefix before "&" can. The prefix needs a hex digit after it, so "&count" is "&" and a word,
  // while "&cat" is taken as a colour and refused.
  std::vector<Token> Run() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '\n') {
        AddNewline();
        Advance();
      } else if (c == '\'' || (c == '/' && Peek(1) == '/')) {
        SkipComment();
      } else if (c == '"') {
        ScanString();
      } else if (IsDigit(c)) {
        ScanNumber();
      } else if (c == '&' && (Peek(1) == 'h' || Peek(1) == 'H') && IsHex(Peek(2))) {
        ScanHex();
      } else if (c == '&' && (Peek(1) == 'c' || Peek(1) == 'C') && IsHex(Peek(2))) {
        ScanColor();
      } else if (IsIdentStart(c)) {
        ScanWord();
      } else if (c == '_') {
        ScanContinuation();
      } else {
        ScanOperator();
      }
    }
    // Closes a last line that has no line end of its own. An empty text still gives just the End
    // token.
    AddNewline();
    Token end;
    end.kind = Tok::End;
    end.at = Here();
    tokens_.push_back(end);
    return std::move(tokens_);
  }

 private:
  Position Here() const { return Position{line_, col_}; }
  // The '\0' past the end belongs to no character class, so the loops built on Peek stop there
  // without a bounds test.
  char Peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // The one place where pos_ moves, which keeps line and column in step with it. The caller must
  // know that a character is left. Columns count bytes, so a tab adds one and a two-byte UTF-8
  // character adds two.
  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++pos_;
  }

  void Add(Token token) { tokens_.push_back(std::move(token)); }

  void AddNewline() {
    // Blank and comment-only lines add nothing: there is never a Newline token first or two in a
    // row.
    if (tokens_.empty() || tokens_.back().kind == Tok::Newline) return;
    Token t;
    t.kind = Tok::Newline;
    t.at = Here();
    Add(t);
  }

  void SkipComment() {
    while (pos_ < text_.size() && text_[pos_] != '\n') Advance();
  }

  void ScanString() {
    Token t;
    t.kind = Tok::String;
    t.at = Here();
    Advance();
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n') throw SourceError(t.at, "unterminated string");
      char c = text_[pos_];
      if (c == '"') {
        // A doubled quote stands for one quote in the string: "a""b" gives a"b.
        if (Peek(1) == '"') {
          t.text += '"';
          Advance();
          Advance();
          continue;
        }
        Advance();
        break;
      }
      t.text += c;
      Advance();
    }
    Add(std::move(t));
  }

  void ScanNumber() {
    Token t;
    t.at = Here();
    size_t start = pos_;
    bool real = false;
    while (IsDigit(Peek(0))) Advance();
    // The point belongs to the number only with a digit after it; otherwise it is left to become
    // an operator.
    if (Peek(0) == '.' && IsDigit(Peek(1))) {
      real = true;
      Advance();
      while (IsDigit(Peek(0))) Advance();
    }
    // The exponent is checked for a digit before any of it is taken. In "1e+" nothing is taken,
    // and the "e" then fails the test below as a malformed number.
    if ((Peek(0) == 'e' || Peek(0) == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
      real = true;
      Advance();
      if (Peek(0) == '+' || Peek(0) == '-') Advance();
      while (IsDigit(Peek(0))) Advance();
    }
    if (IsIdentChar(Peek(0))) throw SourceError(Here(), "malformed number");
    t.text = text_.substr(start, pos_ - start);
    if (!real) {
      // Digits that fit 32 bits make an Integer; longer ones a Double.
      int64_t value = 0;
      auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
      // 2147483647 is still an Integer and 2147483648 becomes a Double. Digits too long even for
      // 64 bits fail in from_chars and go the same way. A minus sign is a separate token, so the
      // value is never negative here.
      if (ec == std::errc() && end == t.text.data() + t.text.size() && value <= INT32_MAX) {
        t.kind = Tok::Integer;
        t.integer = value;
        Add(std::move(t));
        return;
      }
    }
    t.kind = Tok::Double;
    t.number = std::strtod(t.text.c_str(), nullptr);
    // strtod gives infinity for a value such as 1e999, which is refused here.
    if (!std::isfinite(t.number)) throw SourceError(t.at, "number out of range");
    Add(std::move(t));
  }

  // Letters and digits after an &h or &c prefix, all of which must be hex.
  std::string HexDigits(const Token& t, const char* what) {
    Advance();
    Advance();
    std::string digits;
    // Taking the whole word, not just its hex digits, makes &h12G an error instead of &h12
    // followed by a name G.
    while (IsIdentChar(Peek(0))) {
      if (!IsHex(Peek(0))) throw SourceError(t.at, std::string("malformed ") + what + " literal");
      digits += Peek(0);
      Advance();
    }
    return digits;
  }

  void ScanHex() {
    Token t;
    t.kind = Tok::Integer;
    t.at = Here();
    std::string digits = HexDigits(t, "hex");
    // Eight digits fill 32 bits, so the conversion below cannot lose any. Leading zeros count
    // towards the limit.
    if (digits.size() > 8) throw SourceError(t.at, "hex literal longer than 8 digits");
    // The 32-bit pattern, read as a signed Integer (&hFFFFFFFF is -1).
    uint32_t bits = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    t.integer = static_cast<int32_t>(bits);
    t.text = "&h" + digits;
    Add(std::move(t));
  }

  void ScanColor() {
    Token t;
    t.kind = Tok::Color;
    t.at = Here();
    std::string digits = HexDigits(t, "colour");
    if (digits.size() != 6) throw SourceError(t.at, "a colour literal has six hex digits (&cRRGGBB)");
    // Red ends up in the high byte: &cFF0000 gives 16711680.
    t.integer = static_cast<int64_t>(std::strtoul(digits.c_str(), nullptr, 16));
    t.text = "&c" + digits;
    Add(std::move(t));
  }

  void ScanWord() {
    Token t;
    t.at = Here();
    size_t start = pos_;
    while (IsIdentChar(Peek(0))) Advance();
    t.text = text_.substr(start, pos_ - start);
    std::string lower = Lower(t.text);
    // Only the whole word starts a comment; "remark" is a name. The line end is left for Run, so
    // the statement before it still ends.
    if (lower == "rem") {
      SkipComment();
      return;
    }
    if (Keywords().count(lower)) {
      t.kind = Tok::Keyword;
      // Keywords are stored in lower case, so While and WHILE give the same token, while
      // identifiers keep their spelling.
      t.text = lower;
    } else {
      t.kind = Tok::Identifier;
    }
    Add(std::move(t));
  }

  // "_" ending a line (blanks and a comment may follow) joins the next line.
  void ScanContinuation() {
    Position at = Here();
    Advance();
    while (Peek(0) == ' ' || Peek(0) == '\t') Advance();
    if (Peek(0) == '\'' || (Peek(0) == '/' && Peek(1) == '/')) SkipComment();
    if (pos_ < text_.size() && text_[pos_] != '\n') throw SourceError(at, "'_' continues a line only at its end");
    // Stepping over the LF here hides it from Run, so no Newline token splits the statement, yet
    // the line count still goes up.
    if (pos_ < text_.size()) Advance();
  }

  void ScanOperator() {
    Token t;
    t.kind = Tok::Operator;
    t.at = Here();
    char c = text_[pos_];
    char n = Peek(1);
    // Pairs go first, or "<=" would become two tokens. "=>" is not a pair and gives "=" and ">".
    if ((c == '<' && (n == '>' || n == '=')) || (c == '>' && n == '=')) {
      t.text = std::string{c, n};
      Advance();
      Advance();
      Add(std::move(t));
      return;
    }
    static const std::string kSingle = "+-*/\\^&=<>(),.";
    if (kSingle.find(c) == std::string::npos) {
      char shown[8];
      if (std::isprint(static_cast<unsigned char>(c))) {
        std::snprintf(shown, sizeof shown, "'%c'", c);
      } else {
        // Bytes that cannot be printed are shown in hex, one at a time, so a multi-byte character
        // is reported by its first byte.
        std::snprintf(shown, sizeof shown, "0x%02X", static_cast<unsigned char>(c));
      }
      throw SourceError(t.at, std::string("unexpected character ") + shown);
    }
    t.text = std::string(1, c);
    Advance();
    Add(std::move(t));
  }

  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
  int col_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> Scan(const std::string& text) {
  // Text that needs no change is scanned in place, without a copy. Otherwise the copy is a named
  // local because the Scanner refers to it throughout Run. Columns on the first line are counted
  // after a dropped mark.
  const bool plain = text.find('\r') == std::string::npos && text.compare(0, 3, "\xEF\xBB\xBF") != 0;
  if (plain) return Scanner(text).Run();
  const std::string normal = NormalizeLineEnds(text);
  return Scanner(normal).Run();
}

// Ignores case, and is also true for "rem", which never comes out of the scanner as a token.
bool IsKeyword(const std::string& word) { return Keywords().count(Lower(word)) != 0; }

}  // namespace qjv::basic
