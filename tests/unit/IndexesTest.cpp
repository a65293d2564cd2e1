/*
 * Checks IdIndex, which maps string keys to ints and numbers its entries in insertion order, and
 * splitWords, which cuts a line into views. The index is tested through lookup by key (find,
 * count, findMany) and access by position (key, value), which must agree. The splitter is compared
 * with stream extraction, so the standard library defines the right answer.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Indexes.hpp"
#include "IndexContents.hpp"
#include "Tokens.hpp"

TEST(IdIndex, FirstInsertWinsAssignReplaces) {
  IdIndex index;
  EXPECT_EQ(index.find("a"), index.end()); // empty: no table yet
  EXPECT_TRUE(index.insert("a", 1));
  EXPECT_FALSE(index.insert("a", 2));
  EXPECT_EQ(index.find("a")->second, 1);
  index.assign("a", 3);
  index.assign("b", 4);
  EXPECT_EQ(index.find("a")->second, 3);
  EXPECT_EQ(index.size(), 2u);
  // Replacing the value of "a" left its position alone, so the order is still that of first
  // insertion.
  EXPECT_EQ(keysOf(index), (std::vector<std::string>{"a", "b"}));
}

TEST(IdIndex, KeysThatShareTextStayApart) {
  // Prefixes, the empty key, a tab inside the key and a NUL byte are all distinct keys.
  const std::vector<std::string> keys = {"", "a", "ab", "a\tb", "a\t", "\tb", std::string("a\0b", 3), "b"};
  IdIndex index = positionsOf(keys);
  EXPECT_EQ(index.size(), keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    ASSERT_NE(index.find(keys[i]), index.end()) << i;
    EXPECT_EQ(index.find(keys[i])->second, (int) i) << i;
    EXPECT_EQ(index.key(i), keys[i]) << i;
  }
  for (const char *absent : {"abc", "ba", "\t", "a b"}) EXPECT_EQ(index.count(absent), 0u) << absent;
}

TEST(IdIndex, GrowsWithoutLosingEntries) {
  // Many rehashes from the smallest table, with and without reserve.
  for (bool reserve : {false, true}) {
    IdIndex index;
    const int n = 100000;
    if (reserve) index.reserve(n);
    for (int i = 0; i < n; i++) ASSERT_TRUE(index.insert("S" + std::to_string(i) + "\tS" + std::to_string(i), i));
    for (int i = 0; i < n; i++) {
      IdIndex::const_iterator it = index.find("S" + std::to_string(i) + "\tS" + std::to_string(i));
      ASSERT_NE(it, index.end()) << i;
      EXPECT_EQ(it->second, i);
      EXPECT_EQ(index.value(i), i);
    }
    for (int i = n; i < n + 1000; i++) EXPECT_EQ(index.count("S" + std::to_string(i) + "\tS" + std::to_string(i)), 0u);
    EXPECT_EQ(index.key(n - 1), "S99999\tS99999");

    // Batch lookups, more than one batch and a part one, present and absent keys: as find().
    std::vector<std::string> keys;
    // The step of 997 scatters the lookups, and the modulus reaches 200 past the last key: i = 201
    // gives 200397 % 100200 = 100197, which is absent, while i = 1 gives 997, which is present.
    for (int i = 0; i < 300; i++) keys.push_back("S" + std::to_string(i * 997 % (n + 200)) + "\tS" + std::to_string(i * 997 % (n + 200)));
    std::vector<IdIndex::const_iterator> found(keys.size());
    index.findMany(keys.data(), keys.size(), found.data());
    for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(found[i], index.find(keys[i])) << keys[i];
  }
  // With nothing inserted, findMany must still write end() into the caller's slot.
  IdIndex empty;
  const std::string key = "a";
  IdIndex::const_iterator found;
  empty.findMany(&key, 1, &found);
  EXPECT_EQ(found, empty.end());
}

// The words a stream extraction finds, which is how the readers split lines before.
static std::vector<std::string> streamWords(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// count can exceed maxWords, since splitWords goes on counting after the views are full; the min
// keeps the copy within the views. They point into line, so they are copied to strings before
// returning.
static std::vector<std::string> splitAll(const std::string &line, size_t maxWords, size_t &count) {
  std::vector<std::string_view> views(maxWords);
  count = splitWords(line, views.data(), maxWords);
  return std::vector<std::string>(views.begin(), views.begin() + std::min(count, maxWords));
}

TEST(Tokens, SplitWordsAsStreamExtraction) {
  // The literals are split after hex escapes because the letters b, c and d that follow are hex
  // digits and would be taken into the escape. The explicit length 5 keeps the NUL byte and what
  // follows it.
  const std::string lines[] = {"", " ", "a", " a ", "a\tb  c", "a\rb\r", "a\vb\fc\nd", "\t\t", "x y z w v u t s",
                               std::string("a\0b c", 5), "a\x1c" "b\x85" "c\xa0" "d"};
  for (const std::string &line : lines) {
    size_t count;
    EXPECT_EQ(splitAll(line, 16, count), streamWords(line)) << line;
    EXPECT_EQ(count, streamWords(line).size()) << line;
  }
  // Every byte value as the one separator between two words.
  for (int c = 0; c < 256; c++) {
    // For example, c = 32 must give the two words ab and cd, and c = 'x' the single word abxcd.
    const std::string line = std::string("ab") + (char) c + "cd";
    size_t count;
    EXPECT_EQ(splitAll(line, 4, count), streamWords(line)) << c;
  }
}

TEST(Tokens, SplitWordsCountsPastTheStoredOnes) {
  size_t count;
  EXPECT_EQ(splitAll("a b c d e f g", 2, count), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(count, 7u);
  EXPECT_TRUE(splitAll(" \t\r\n", 2, count).empty());
  EXPECT_EQ(count, 0u);
}
