// Keyed hashes of values, for the join's key index and the sharing of long
// texts. The key is drawn at random once per process: without it, an input
// could be built whose values all land in one slot of a hash table, and a
// join of a few megabytes would take minutes. Nothing that a run writes may
// depend on the key; only the time does.
#ifndef RELJOIN_HASH_H_
#define RELJOIN_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace reljoin {

// The secret words of the hashes, all derived from one seed.
struct HashKey {
  uint64_t a, b, c, d;
};

// The key in use. Drawn from std::random_device when the process starts.
extern HashKey g_hash_key;

// The key for `seed`: lets tests run with chosen seeds. Only while no hash
// table built with the old key is in use.
void set_hash_seed(uint64_t seed);

// The 128-bit product of `a` and `b`, folded to 64 bits.
inline uint64_t fold_multiply(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// A keyed hash of one 64-bit word.
inline uint64_t hash_word(uint64_t word) {
  const HashKey& k = g_hash_key;
  return fold_multiply(fold_multiply(word ^ k.a, k.b) ^ k.c, k.d);
}

// A keyed hash of `text`: every 8 bytes pass through a product with the
// key, so which texts collide cannot be known without it.
inline uint64_t hash_text(std::string_view text) {
  const HashKey& k = g_hash_key;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = k.a ^ n;
  for (; n > 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = fold_multiply(w ^ k.b, h ^ k.c);
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = fold_multiply(w ^ k.b, h ^ k.c);
  return fold_multiply(h ^ k.a, k.d);
}

}  // namespace reljoin

#endif  // RELJOIN_HASH_H_
