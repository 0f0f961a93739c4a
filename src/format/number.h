// What an "int" value is: the number the home platform's atoi reads from
// its text, in a column whose type is exactly "int".
#ifndef RELJOIN_FORMAT_NUMBER_H_
#define RELJOIN_FORMAT_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace reljoin {

// The one type name with a meaning: the values of a column of this type
// are ordered as numbers. Every other type name ("INT", "integer", ...)
// orders its values as text.
constexpr std::string_view kIntType = "int";

// Whether a column of type `type` orders its values as numbers.
constexpr bool is_int_type(std::string_view type) { return type == kIntType; }

// The home platform's atoi: leading white space (space, \t \n \v \f \r) is
// skipped, an optional sign and the decimal digits up to the first other
// byte are converted; no digits give 0. Values beyond the signed 32-bit
// range saturate to its ends. Defined for every input.
int32_t atoi32(std::string_view text);

// Whether `text`, a value of an "int" column, is written as its number is:
// atoi32 of it printed with "%d" gives the text again. Two different texts
// of this kind never have one number, so rows whose "int" values are all
// written so tie only where they are identical.
bool written_as_its_number(std::string_view text);

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_NUMBER_H_
