#include "cell.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "hash.h"
#include "value_size.h"

namespace reljoin {

namespace {

uint64_t split_mix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

HashKey key_for(uint64_t seed) {
  HashKey key;
  key.a = split_mix(seed);
  key.b = split_mix(seed) | 1;
  key.c = split_mix(seed);
  key.d = split_mix(seed) | 1;
  return key;
}

uint64_t drawn_seed() {
  try {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // No source of randomness: the clock is a weaker one, but still one
    // that an input cannot know in advance.
    return static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

HashKey g_hash_key = key_for(drawn_seed());

void set_hash_seed(uint64_t seed) { g_hash_key = key_for(seed); }

std::string_view TextArena::text_of(const char* record) {
  uint32_t size;
  std::memcpy(&size, record, 4);
  return {record + 4, size};
}

const char* TextArena::add(std::string_view text, size_t stream) {
  if (text.size() > kMaxValueBytes) throw ValueTooLong{text.data()};
  if (stream >= streams_.size()) {
    sharing_streams_ += stream + 1 - streams_.size();
    streams_.resize(stream + 1);
  }
  Stream& from = streams_[stream];
  if (!from.sharing) return append(text);
  ++from.added;
  // Sharing pays when texts repeat; checked once a sample is in.
  constexpr size_t kSample = size_t{1} << 14;
  if (from.added == kSample && from.repeated < kSample / 4) {
    from.sharing = false;
    if (--sharing_streams_ == 0) {
      UninitVector<const char*>().swap(known_);
      known_count_ = 0;
    }
    return append(text);
  }
  if (2 * (known_count_ + 1) > known_.size()) {
    // Grow the table to keep it at most half full.
    UninitVector<const char*> old;
    old.swap(known_);
    known_.assign(std::max<size_t>(1024, 2 * old.size()), nullptr);
    const size_t mask = known_.size() - 1;
    for (const char* record : old) {
      if (record == nullptr) continue;
      size_t slot = hash_text(text_of(record)) & mask;
      while (known_[slot] != nullptr) slot = (slot + 1) & mask;
      known_[slot] = record;
    }
  }
  const size_t mask = known_.size() - 1;
  for (size_t slot = hash_text(text) & mask;; slot = (slot + 1) & mask) {
    const char* record = known_[slot];
    if (record == nullptr) {
      record = append(text);
      known_[slot] = record;
      ++known_count_;
      return record;
    }
    if (text_of(record) == text) {
      ++from.repeated;
      return record;
    }
  }
}

const char* TextArena::append(std::string_view text) {
  if (text.size() > kMaxValueBytes) throw ValueTooLong{text.data()};
  // Records start at multiples of 4, so their addresses have a clear low
  // bit.
  const size_t record = (4 + text.size() + 3) & ~size_t{3};
  if (record > left_) {
    constexpr size_t kFirstChunk = size_t{64} << 10;
    const size_t chunk =
        chunks_.empty() ? std::min(kFirstChunk, largest_chunk_)
                        : std::min(largest_chunk_, 2 * chunks_.back().size());
    chunks_.emplace_back(std::max(chunk, record));
    free_ = chunks_.back().data();
    left_ = chunks_.back().size();
  }
  char* at = free_;
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::memcpy(at, &size, 4);
  std::memcpy(at + 4, text.data(), text.size());
  free_ += record;
  left_ -= record;
  return at;
}

static_assert(sizeof(Cell) == 8);
static_assert(std::endian::native == std::endian::little,
              "a long cell's low bit is its address's low bit");

Cell::Cell(std::string_view text, TextArena* arena, size_t stream) {
  if (text.size() <= kShort) {
    char bytes[8] = {static_cast<char>((text.size() << 1) | 1)};
    // A few bytes: a plain loop beats a call of memcpy.
    for (size_t i = 0; i < text.size(); ++i) bytes[1 + i] = text[i];
    std::memcpy(&word_, bytes, 8);
  } else {
    word_ = reinterpret_cast<uintptr_t>(arena->add(text, stream));
  }
}

int Cell::compare(const Cell& other) const {
  if (is_short() && other.is_short()) {
    // Bytes 1 to 7, zero-padded, read as one big-endian number (byte 0
    // masked off); equal numbers leave the length to decide.
    constexpr uint64_t kText = 0x00ffffffffffffffull;
    const uint64_t a = __builtin_bswap64(word()) & kText;
    const uint64_t b = __builtin_bswap64(other.word()) & kText;
    if (a != b) return a < b ? -1 : 1;
    const size_t x = size(), y = other.size();
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  return view().compare(other.view());
}

uint64_t Cell::hash() const {
  if (!is_short()) return hash_text(view());
  // A short text is all of the cell: hash its word.
  return hash_word(word());
}

bool Cell::long_texts_equal(const Cell& a, const Cell& b) {
  const std::string_view x = a.view();
  const std::string_view y = b.view();
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace reljoin
