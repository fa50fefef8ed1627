// Medians and spread of repeated measurements, for the benchmark programs:
// every figure is taken in several rounds, the rounds of the things compared
// interleaved, and reported as the median with the quartiles around it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The median and the quartiles of a set of values.
struct Spread {
  double median = 0, low = 0, high = 0;
};

inline double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

inline Spread SpreadOf(const std::vector<double>& values) {
  return {Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75)};
}

// Per-round ratios of two series measured side by side.
inline std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return r;
}

// "12.3 [11.9-12.8]" with the given precision.
inline std::string Show(const Spread& s, int digits = 3) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", digits, s.median, digits, s.low, digits, s.high);
  return text;
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time of one call in nanoseconds, as the median over `calls` calls
// timed one by one (calls that are round trips to a server).
template <typename Call>
double MedianCallNs(int calls, Call&& call) {
  std::vector<double> times;
  times.reserve(static_cast<size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(Seconds(Clock::now() - start) * 1e9);
  }
  return Quantile(times, 0.5);
}

// The mean time of one call in nanoseconds over a batch of `calls` calls
// (calls too short to time one by one).
template <typename Call>
double BatchCallNs(int calls, Call&& call) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return Seconds(Clock::now() - start) * 1e9 / calls;
}

}  // namespace bench
