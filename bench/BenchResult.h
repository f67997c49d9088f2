// The closing lines of every benchmark: one per figure, read by scripts/bench
// into its table.
//   RESULT <name> ours=<figure> anchor=<figure> ratio=<ours/anchor> goal=<goal> [met=yes|no]
// Ratios are ours over the anchor's, in time (or memory): below 1 means ours
// is faster (or smaller). A goal such as "<=1.2" is checked against the
// ratio by scripts/bench; a goal that is not about the ratio carries its own
// `met`. Figures have no spaces ("2.39s", "334MB/s").
#pragma once

#include <cstdio>
#include <string>

namespace vpbench {

inline std::string figure(double value, const char* unit, int decimals = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, value, unit);
  return text;
}

inline void result(const std::string& name, const std::string& ours, const std::string& anchor, double ratio,
                   const std::string& goal) {
  std::printf("RESULT %s ours=%s anchor=%s ratio=%.3f goal=%s\n", name.c_str(), ours.c_str(), anchor.c_str(), ratio,
              goal.c_str());
  std::fflush(stdout);
}

// A figure with no anchor to divide by, and a goal of its own.
inline void result(const std::string& name, const std::string& ours, const std::string& goal, bool met) {
  std::printf("RESULT %s ours=%s anchor=- ratio=- goal=%s met=%s\n", name.c_str(), ours.c_str(), goal.c_str(),
              met ? "yes" : "no");
  std::fflush(stdout);
}

}  // namespace vpbench
