#ifndef INDEX_CONTENTS_HPP
#define INDEX_CONTENTS_HPP

#include <map>
#include <string>
#include <vector>

#include "Indexes.hpp"

// What an index holds, in forms a test can compare whole.
inline std::map<std::string, int> contentsOf(const IdIndex &index) {
  std::map<std::string, int> m;
  for (size_t i = 0; i < index.size(); i++) m.emplace(index.key(i), index.value(i));
  return m;
}

inline std::vector<std::string> keysOf(const IdIndex &index) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < index.size(); i++) keys.emplace_back(index.key(i));
  return keys;
}

// An index of the keys in order, each mapped to its position (as the ID pairs are).
inline IdIndex positionsOf(const std::vector<std::string> &keys) {
  IdIndex index;
  for (size_t i = 0; i < keys.size(); i++) index.insert(keys[i], (int) i);
  return index;
}

#endif
