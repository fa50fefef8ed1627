// Print and Str formats, and Val.
#include "runtime/basic/Format.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/host/PluginHost.h"

namespace qjv::basic {

// NaN and the infinities are handled first because to_chars would write them in lower case, as
// "nan" and "inf". Finite values go through to_chars, so 0.1 gives "0.1".
std::string FormatDouble(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // Without a format, to_chars gives the shortest text that reads back to
  // the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

std::string FormatColor(Color color) {
  char buf[16];
  // The mask keeps the low 24 bits, so the result has six hex digits, padded with zeros: 0xFF8000
  // gives "&cFF8000" and 0x0A gives "&c00000A".
  std::snprintf(buf, sizeof buf, "&c%06X", static_cast<unsigned>(color.rgb & 0xFFFFFFu));
  return buf;
}

std::string FormatValue(const Value& value) {
  struct Visitor {
    std::string operator()(const Nil&) const { return "Nil"; }
    std::string operator()(int32_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FormatDouble(d); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Color& c) const { return FormatColor(c); }
    std::string operator()(const ArrayRef& a) const { return a->element.ArrayOf().Name(); }
    std::string operator()(const ExceptionRef& e) const { return e->cls->name; }
    // An empty reference prints as "Nil", just as the Nil alternative does. Memory blocks are told
    // apart before the class is looked at.
    std::string operator()(const ObjRef& ref) const {
      HostObject* object = ref.get();
      if (!object) return "Nil";
      if (object->IsMemoryBlock()) return "MemoryBlock";
      return object->Class() ? object->Class()->name : "Object";
    }
  };
  return std::visit(Visitor{}, value);
}

// Reads the longest number at the start of the text, after blanks, and ignores the rest: "12abc"
// gives 12 and "abc" gives 0.
double ParseVal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 1 < text.size() && text[i] == '&' && (text[i + 1] == 'h' || text[i + 1] == 'H')) {
    uint64_t bits = 0;
    size_t j = i + 2;
    size_t digits = 0;
    // Sixteen hex digits fill the 64 bits, so reading stops there. The bits are unsigned: "&h1F"
    // gives 1 * 16 + 15 = 31, and "&hFFFFFFFF" gives 4294967295. "&h" alone gives 0.
    while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])) && digits < 16) {
      bits = bits * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(text[j]))
                                                   ? text[j] - '0'
                                                   : std::tolower(static_cast<unsigned char>(text[j])) - 'a' + 10);
      ++j;
      ++digits;
    }
    return static_cast<double>(bits);
  }
  // Only a decimal number: strtod alone would also take "inf", "nan" and
  // hex floats.
  size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  size_t mantissa = j;
  while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
  if (j < text.size() && text[j] == '.') {
    ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
  }
  // At least one digit is needed before or after the point: "-" and "." give 0, while "5." and
  // ".5" pass.
  if (j == mantissa || (j == mantissa + 1 && text[mantissa] == '.')) return 0;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    // An exponent counts if a digit follows it, so "2e" and "2e+" read as 2.
    size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
      j = k;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    }
  }
  std::string number = text.substr(i, j - i);
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace qjv::basic
