/*
 * Indexes a Ledger's entries in an open-addressing table whose slots hold each key's hash, its
 * copy in keys_ and a pointer to the entry. build must run before any look-up; until then slots_
 * is empty and every look-up finds nothing. find probes linearly from the hash. find_all works in
 * three passes over all keys (hash, first slot with an equal hash, full compare) and uses find for
 * a key whose hash another key shares.
 */
#include "main/ledger_index.hpp"

#include <functional>

namespace fh {

void LedgerIndex::build(const Ledger& ledger) {
  // The size is the smallest power of two, at least 16, that is at least twice the entry count, so
  // the table is at most half full and every probe meets a free slot; e.g. 20 entries give 64.
  std::size_t size = 16;
  while (size < 2 * ledger.size()) size *= 2;
  slots_.assign(size, Slot{});
  keys_.clear();
  // Forty bytes per key is only a capacity guess; longer keys still fit as keys_ grows.
  keys_.reserve(ledger.size() * 40);
  const std::size_t mask = size - 1;
  for (const Ledger::value_type& entry : ledger) {
    const std::size_t hash = std::hash<std::string_view>{}(entry.first);
    std::size_t i = hash & mask;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{hash, keys_.size(), entry.first.size(), &entry};
    keys_ += entry.first;
  }
}

const Uploaded* LedgerIndex::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = std::hash<std::string_view>{}(key);
  for (std::size_t i = hash & mask; slots_[i].entry != nullptr; i = (i + 1) & mask) {
    if (holds(slots_[i], hash, key)) return &slots_[i].entry->second;
  }
  return nullptr;
}

void LedgerIndex::find_all(const std::vector<std::string_view>& keys, std::vector<const Uploaded*>& found) const {
  found.assign(keys.size(), nullptr);
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::vector<std::size_t> hashes(keys.size());
  // The keys' bytes are fetched a few keys ahead of their hashing.
  constexpr std::size_t ahead = 8;
  for (std::size_t k = 0; k < keys.size() && k < ahead; ++k) __builtin_prefetch(keys[k].data());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k + ahead < keys.size()) __builtin_prefetch(keys[k + ahead].data());
    hashes[k] = std::hash<std::string_view>{}(keys[k]);
    __builtin_prefetch(&slots_[hashes[k] & mask]);
  }
  std::vector<const Slot*> first(keys.size(), nullptr);  // the first slot whose hash matches
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t i = hashes[k] & mask; slots_[i].entry != nullptr; i = (i + 1) & mask) {
      // Only the hash is compared here; the key bytes are compared in the next pass, once their
      // prefetch has had time.
      if (slots_[i].hash == hashes[k]) {
        first[k] = &slots_[i];
        __builtin_prefetch(keys_.data() + slots_[i].offset);
        break;
      }
    }
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (first[k] == nullptr) continue;
    if (holds(*first[k], hashes[k], keys[k])) {
      found[k] = &first[k]->entry->second;
    } else {
      found[k] = find(keys[k]);  // a hash shared by two keys: the plain probe
    }
  }
}

}  // namespace fh
