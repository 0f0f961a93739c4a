/*
 * Builds names for temporary files beside their target, with a random tag so that repeated tries
 * get different ones.
 */
#include "temporary_name.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace reljoin {

std::string temporary_name(const std::string& directory, std::string name,
                           std::string_view tag) {
  constexpr std::string_view kSuffix = ".reljoin-";
  // A six-character tag leaves 255 - 1 - 9 - 6 = 239 bytes for NAME; the directory does not count.
  const size_t room = kNameMax - 1 - kSuffix.size() - tag.size();
  if (name.size() > room) name.resize(room);
  std::string path = directory + "." + name;
  path += kSuffix;
  path += tag;
  return path;
}

std::string random_tag() {
  // splitmix64, seeded from the system's random source and the clock.
  static uint64_t state = [] {
    std::random_device device;
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // Two draws fill the upper and lower 32 bits.
    return (uint64_t{device()} << 32 ^ device()) ^ now;
  }();
  state += 0x9E3779B97F4A7C15u;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tag(6, ' ');
  for (char& c : tag) {
    // Takes the base-62 digits of z, lowest first.
    c = kChars[z % kChars.size()];
    z /= kChars.size();
  }
  return tag;
}

}  // namespace reljoin
