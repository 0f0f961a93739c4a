// Whether this is an AddressSanitizer build (RELJOIN_ASAN is 1 or 0): g++
// defines a macro, clang answers a feature test.
#ifndef RELJOIN_SANITIZER_H_
#define RELJOIN_SANITIZER_H_

#if defined(__SANITIZE_ADDRESS__)
#define RELJOIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RELJOIN_ASAN 1
#endif
#endif
#ifndef RELJOIN_ASAN
#define RELJOIN_ASAN 0
#endif

#endif  // RELJOIN_SANITIZER_H_
