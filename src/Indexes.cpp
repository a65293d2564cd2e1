#include "Indexes.hpp"

#include <functional>

#include "Helpers.hpp"

IdIndex::IdIndex(std::initializer_list<std::pair<std::string_view, int>> init) {
  reserve(init.size());
  for (const auto &kv : init) assign(kv.first, kv.second);
}

void IdIndex::reserve(size_t n) {
  size_t numSlots = 16;
  while (numSlots < 2 * n) numSlots *= 2;
  if (numSlots > slots.size()) rehash(numSlots);
  entries.reserve(n);
}

size_t IdIndex::slotOf(std::string_view key, size_t hash) const {
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const uint32_t e = slots[s];
    if (e == 0 || this->key(e - 1) == key) return s;
  }
}

void IdIndex::rehash(size_t numSlots) {
  slots.assign(numSlots, 0);
  mask = numSlots - 1;
  for (size_t i = 0; i < entries.size(); i++)
    slots[slotOf(key(i), std::hash<std::string_view>()(key(i)))] = (uint32_t) (i + 1);
}

bool IdIndex::insert(std::string_view key, int value) {
  if (2 * (entries.size() + 1) > slots.size()) rehash(slots.empty() ? 16 : 2 * slots.size());
  const size_t s = slotOf(key, std::hash<std::string_view>()(key));
  if (slots[s]) return false;
  // Entry numbers and key offsets are 32-bit; an index this large is far beyond any input.
  if (text.size() + key.size() > UINT32_MAX || entries.size() + 1 >= UINT32_MAX)
    hardStop("index size < 4 GiB", "lookup of IDs");
  text.append(key.data(), key.size());
  entries.emplace_back((uint32_t) text.size(), value);
  slots[s] = (uint32_t) entries.size();
  return true;
}

void IdIndex::assign(std::string_view key, int value) {
  if (!insert(key, value)) entries[slots[slotOf(key, std::hash<std::string_view>()(key))] - 1].second = value;
}

IdIndex::const_iterator IdIndex::find(std::string_view key) const {
  if (slots.empty()) return end();
  const uint32_t e = slots[slotOf(key, std::hash<std::string_view>()(key))];
  return e ? &entries[e - 1] : end();
}
