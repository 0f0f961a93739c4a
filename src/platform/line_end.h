// The line end of text written in the home platform's text mode.
#ifndef RELJOIN_LINE_END_H_
#define RELJOIN_LINE_END_H_

#include <string_view>

namespace reljoin {

// The line end that text-mode output writes.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

}  // namespace reljoin

#endif  // RELJOIN_LINE_END_H_
