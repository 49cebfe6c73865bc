// The file of counts the preloaded shim writes (a kind of call and its count
// on each line), and what two runs of different lengths cost per item
// between them, so that the start and the end of a run count for nothing.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace lampo::test {

using Counts = std::map<std::string, long>;

inline Counts readCounts(const std::string& text) {
  Counts counts;
  std::istringstream in(text);
  std::string kind;
  long n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

inline long total(const Counts& counts) {
  long sum = 0;
  for (const auto& [kind, n] : counts) sum += n;
  return sum;
}

// The calls of one kind (every call: none named) that each of the `items`
// more of the second run cost.
inline double perItem(const Counts& fewer, const Counts& more, int items, const char* kind = nullptr) {
  if (kind == nullptr) return double(total(more) - total(fewer)) / items;
  const auto count = [kind](const Counts& counts) {
    const auto it = counts.find(kind);
    return it == counts.end() ? 0L : it->second;
  };
  return double(count(more) - count(fewer)) / items;
}

}  // namespace lampo::test
