// The nearest of a list of names to a word (platform/Tools.h): no state,
// so a backend module may use it too (the simulated screens' configuration
// reader suggests the key a misspelt one was meant to be).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/Tools.h"

namespace qjv::platform {
namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Edits from a to b, a swap of neighbours counting as one.
size_t Edits(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
  const std::string lower = Lower(word);
  if (lower.empty()) return "";
  // A word that begins only one name is short for it ("--keep").
  std::string prefixed;
  size_t starts = 0;
  for (const std::string& name : names)
    if (Lower(name).rfind(lower, 0) == 0 && Lower(name) != lower) {
      prefixed = name;
      ++starts;
    }
  if (starts == 1) return prefixed;
  std::string best;
  size_t bestEdits = std::max<size_t>(1, (lower.size() + 2) / 3) + 1;
  for (const std::string& name : names) {
    const size_t edits = Edits(lower, Lower(name));
    if (edits < bestEdits) {
      bestEdits = edits;
      best = name;
    }
  }
  return best;
}

}  // namespace qjv::platform
