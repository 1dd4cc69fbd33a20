// A set of items that live elsewhere (in a vector the caller keeps), held by
// their indices and a 32-bit hash: nothing is copied into the set, and the
// table is one array of 8-byte slots, so a set of many long texts stays small
// and its look-ups stay cheap however many texts it holds.
//
// The caller hashes an item the same way whenever it asks (hash_text and
// hash_text_ascii_ci below, or its own) and says, for a candidate index,
// whether the item there equals the one it asks about. Open addressing with
// linear probing, at most half full. Not thread-safe; no allocation while
// the set does not grow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumra {

class IndexSet {
 public:
  // The index of an item with this hash that `equal(index)` accepts, or none.
  template <class Equal>
  std::optional<std::uint32_t> find(std::uint32_t hash, Equal&& equal) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = hash & mask(); slots_[i] != 0; i = (i + 1) & mask()) {
      std::uint64_t slot = slots_[i];
      if (static_cast<std::uint32_t>(slot >> 32) == hash && equal(static_cast<std::uint32_t>(slot) - 1)) {
        return static_cast<std::uint32_t>(slot) - 1;
      }
    }
    return std::nullopt;
  }

  // Adds the item at `index` with this hash; the caller has made sure that
  // no equal item is in the set.
  void insert(std::uint32_t hash, std::uint32_t index) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(hash, index);
    ++size_;
  }

  std::size_t size() const { return size_; }

  void clear() {
    slots_.clear();
    size_ = 0;
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }

  void place(std::uint32_t hash, std::uint32_t index) {
    std::size_t i = hash & mask();
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = (static_cast<std::uint64_t>(hash) << 32) | (static_cast<std::uint64_t>(index) + 1);
  }

  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    for (std::uint64_t slot : old) {
      if (slot != 0) place(static_cast<std::uint32_t>(slot >> 32), static_cast<std::uint32_t>(slot) - 1);
    }
  }

  std::vector<std::uint64_t> slots_;  // hash << 32 | (index + 1); 0 is empty
  std::size_t size_ = 0;
};

// FNV-1a over the bytes, folded to 32 bits.
inline std::uint32_t hash_text(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The same with ASCII letters compared in any case.
inline std::uint32_t hash_text_ascii_ci(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ (c >= 'A' && c <= 'Z' ? c + 32 : c)) * 0x100000001b3ull;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace lumra
