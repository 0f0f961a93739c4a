// What an "int" value is: the number the home platform's atoi reads from
// its text.
#ifndef RELJOIN_FORMAT_NUMBER_H_
#define RELJOIN_FORMAT_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace reljoin {

// The home platform's atoi: leading white space (space, \t \n \v \f \r) is
// skipped, an optional sign and the decimal digits up to the first other
// byte are converted; no digits give 0. Values beyond the signed 32-bit
// range saturate to its ends. Defined for every input.
int32_t atoi32(std::string_view text);

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_NUMBER_H_
