// The informational options: --help, -h and --version, each given as the
// only argument.
#ifndef RELJOIN_USAGE_H_
#define RELJOIN_USAGE_H_

#include <optional>
#include <string>
#include <string_view>

namespace reljoin {

// The usage text that --help and -h print: synopsis, what the program does,
// the input format in brief, the exit status and where the manual is.
std::string_view usage_text();

// "reljoin X.Y.Z" and a line end, the version of the build.
std::string version_text();

// The text to print for `argument` when it is an informational option
// given alone; nullopt for anything else, which is then a file name.
std::optional<std::string> informational_text(std::string_view argument);

}  // namespace reljoin

#endif  // RELJOIN_USAGE_H_
