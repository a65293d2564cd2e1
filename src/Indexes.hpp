#ifndef INDEXES_HPP
#define INDEXES_HPP

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Lookup from an ID (sample ID pair, imputation ID, variant ID, POS_A1_A2 key) to its index.
//
// A biobank has hundreds of thousands of samples, so an entry costs what it must and no more:
// the key text goes into one shared buffer, each entry is 8 bytes (end of its key, value) in
// insertion order, and an open-addressing table (linear probing, at most three quarters full)
// of 8-byte slots finds it: the entry number and the high half of the key's hash, which places
// the key (its low bits are the home slot) and lets a probe read a key's text (a wait on
// memory) only when it almost surely is the key, and a rehash read none. Nothing is ever
// removed. Lookups never depend on the order of insertion; the entries can be read back in
// that order (key(i), value(i)).
class IdIndex {
public:
  // Entry i: first = end of its key in the key text (the start is the previous entry's end),
  // second = its value. find() returns a pointer to one, or end().
  using Entry = std::pair<uint32_t, int>;
  using const_iterator = const Entry *;

  IdIndex() = default;
  IdIndex(std::initializer_list<std::pair<std::string_view, int>> entries);

  // Room for n entries without rehashing, and for textBytes of key text.
  void reserve(size_t n, size_t textBytes = 0);
  // Adds key -> value and returns true, or returns false and changes nothing if key is present.
  bool insert(std::string_view key, int value) { return insert(key, value, hashOf(key)); }
  // The same with the key's hash from prefetch().
  bool insert(std::string_view key, int value, size_t hash);
  // Adds key -> value, or replaces the value of a present key.
  void assign(std::string_view key, int value);

  const_iterator find(std::string_view key) const;
  // find() for n keys at once. An index of a biobank is far larger than the cache, and one lookup
  // is three dependent reads from memory (slot, entry, key text); here the reads of the different
  // keys are started together, so that their waits overlap.
  void findMany(const std::string *keys, size_t n, const_iterator *found) const;
  // The reads of findMany without the lookups: returns the hashes, for insert() of the same keys
  // right after. At most maxBatch keys.
  void prefetch(const std::string *keys, size_t n, size_t *hashes) const;
  static constexpr size_t maxBatch = 64;
  static size_t hashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
  const_iterator end() const { return entries.data() + entries.size(); }
  size_t count(std::string_view key) const { return find(key) != end(); }
  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }

  // The i-th key inserted, and its value.
  std::string_view key(size_t i) const {
    const uint32_t begin = i ? entries[i - 1].first : 0;
    return std::string_view(text.data() + begin, entries[i].first - begin);
  }
  int value(size_t i) const { return entries[i].second; }

private:
  std::string text;            // every key, one after the other
  std::vector<Entry> entries;  // in insertion order
  struct Slot {
    uint32_t entry; // entry number + 1; 0 = empty
    uint32_t tag;   // the high half of the key's hash
  };
  // Homes lie in the first 2^32 slots; only billions of keys would need more, and still work.
  std::vector<Slot> slots; // size a power of two
  size_t mask = 0;

  static uint32_t tagOf(size_t hash) { return (uint32_t) ((uint64_t) hash >> 32); }
  size_t homeOf(uint32_t tag) const { return tag & mask; }

  // The slot holding key, or the empty slot where it would go.
  size_t slotOf(std::string_view key, size_t hash) const;
  const_iterator findHashed(std::string_view key, size_t hash) const {
    const uint32_t e = slots[slotOf(key, hash)].entry;
    return e ? &entries[e - 1] : end();
  }
  void rehash(size_t numSlots);
};

// The keys of an index in insertion order, read as a sequence: the ID pairs in fam index order
// are the keys of the ID pair index, so they are not stored twice.
class IdKeys {
public:
  explicit IdKeys(const IdIndex &index) : index(index) {}
  size_t size() const { return index.size(); }
  std::string_view operator[](size_t i) const { return index.key(i); }

private:
  const IdIndex &index;
};

#endif
