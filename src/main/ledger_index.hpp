// A hash index over a ledger of sent sessions, for the many look-ups of one
// scan pass: a key's bytes find its entry without a std::string being made.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "main/config.hpp"

namespace fh {

// A hash index over the entries of a Ledger, looked up by a key's bytes
// without making a std::string of them. It points into the ledger's nodes,
// which stay where they are while entries are added or replaced; an entry
// added after the index was built is not in it.
class LedgerIndex {
 public:
  void build(const Ledger& ledger);
  const Uploaded* find(std::string_view key) const;
  // find() of each key, into `found` (resized to match): the keys are
  // hashed first and their slots and key copies fetched ahead, so that the
  // memory reads of many look-ups overlap.
  void find_all(const std::vector<std::string_view>& keys, std::vector<const Uploaded*>& found) const;

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t offset = 0;  // the key's copy in keys_
    std::size_t length = 0;
    const Ledger::value_type* entry = nullptr;  // nullptr: free
  };
  bool holds(const Slot& slot, std::size_t hash, std::string_view key) const {
    return slot.hash == hash && slot.length == key.size() &&
           keys_.compare(slot.offset, slot.length, key) == 0;
  }
  std::vector<Slot> slots_;  // open addressing, a power of two of them
  std::string keys_;         // the keys, one after another: a look-up reads no node
};

}  // namespace fh
