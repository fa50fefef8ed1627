// Names in BASIC (keywords, variables, classes, members, type names) are
// compared without regard to case, byte by byte in the ASCII range.
#pragma once

#include <cctype>
#include <string>

namespace qjv {

inline char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline std::string Lower(std::string s) {
  for (char& c : s) c = LowerChar(c);
  return s;
}

inline bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

}  // namespace qjv
