#include "Indexes.hpp"

#include <algorithm>
#include <functional>

#include "ErrorPolicy.hpp"

IdIndex::IdIndex(std::initializer_list<std::pair<std::string_view, int>> init) {
  reserve(init.size());
  for (const auto &kv : init) assign(kv.first, kv.second);
}

void IdIndex::reserve(size_t n, size_t textBytes) {
  text.reserve(textBytes);
  size_t numSlots = 16;
  while (3 * numSlots < 4 * n) numSlots *= 2;
  if (numSlots > slots.size()) rehash(numSlots);
  entries.reserve(n);
}

size_t IdIndex::slotOf(std::string_view key, size_t hash) const {
  const uint32_t tag = tagOf(hash);
  for (size_t s = homeOf(tag);; s = (s + 1) & mask) {
    const Slot &slot = slots[s];
    if (slot.entry == 0 || (slot.tag == tag && this->key(slot.entry - 1) == key)) return s;
  }
}

void IdIndex::rehash(size_t numSlots) {
  std::vector<Slot> old(numSlots, Slot{0, 0});
  old.swap(slots);
  mask = numSlots - 1;
  // The keys are distinct and their tags place them: each only needs the first free slot.
  for (const Slot &slot : old) {
    if (!slot.entry) continue;
    size_t s = homeOf(slot.tag);
    while (slots[s].entry) s = (s + 1) & mask;
    slots[s] = slot;
  }
}

bool IdIndex::insert(std::string_view key, int value, size_t hash) {
  if (4 * (entries.size() + 1) > 3 * slots.size()) rehash(slots.empty() ? 16 : 2 * slots.size());
  const size_t s = slotOf(key, hash);
  if (slots[s].entry) return false;
  // Entry numbers and key offsets are 32-bit; an index this large is far beyond any input.
  if (text.size() + key.size() > UINT32_MAX || entries.size() + 1 >= UINT32_MAX)
    hardStop("index size < 4 GiB", "lookup of IDs");
  text.append(key.data(), key.size());
  entries.emplace_back((uint32_t) text.size(), value);
  slots[s] = Slot{(uint32_t) entries.size(), tagOf(hash)};
  return true;
}

void IdIndex::assign(std::string_view key, int value) {
  if (!insert(key, value)) entries[slots[slotOf(key, hashOf(key))].entry - 1].second = value;
}

IdIndex::const_iterator IdIndex::find(std::string_view key) const {
  if (slots.empty()) return end();
  return findHashed(key, hashOf(key));
}

void IdIndex::prefetch(const std::string *keys, size_t n, size_t *hashes) const {
  for (size_t i = 0; i < n; i++) hashes[i] = hashOf(keys[i]);
  if (slots.empty()) return;
  // Each pass only asks for the next read of every key, so the waits of the keys overlap.
  for (size_t i = 0; i < n; i++) __builtin_prefetch(&slots[homeOf(tagOf(hashes[i]))]);
  // The first slot with the key's tag, past the home slot where others took it (a third of the
  // keys at the fullest): its entry, and the entry before it that holds where the key begins.
  uint32_t candidate[maxBatch];
  for (size_t i = 0; i < n; i++) {
    const uint32_t tag = tagOf(hashes[i]);
    size_t s = homeOf(tag);
    while (slots[s].entry && slots[s].tag != tag) s = (s + 1) & mask;
    candidate[i] = slots[s].entry;
    if (candidate[i]) {
      __builtin_prefetch(&entries[candidate[i] - 1]);
      if (candidate[i] > 1) __builtin_prefetch(&entries[candidate[i] - 2]);
    }
  }
  for (size_t i = 0; i < n; i++) {
    const uint32_t e = candidate[i];
    if (e) {
      // Both ends of the key: its text may cross into the next cache line.
      __builtin_prefetch(text.data() + (e > 1 ? entries[e - 2].first : 0));
      __builtin_prefetch(text.data() + entries[e - 1].first - 1);
    }
  }
}

void IdIndex::findMany(const std::string *keys, size_t n, const_iterator *found) const {
  size_t hashes[maxBatch];
  for (size_t at = 0; at < n; at += maxBatch) {
    const size_t k = std::min(maxBatch, n - at);
    prefetch(keys + at, k, hashes);
    for (size_t i = 0; i < k; i++) found[at + i] = slots.empty() ? end() : findHashed(keys[at + i], hashes[i]);
  }
}
