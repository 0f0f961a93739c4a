// The name of the temporary file that a report is written to before it
// takes the output's place, and the random part of it.
#ifndef RELJOIN_TEMPORARY_NAME_H_
#define RELJOIN_TEMPORARY_NAME_H_

#include <string>
#include <string_view>

namespace reljoin {

// The longest file name (one path component) that the file systems of both
// systems take, in bytes.
inline constexpr size_t kNameMax = 255;

// The temporary file's name beside the file `name` in `directory` (which
// ends with its separator, or is empty): `directory.NAME.reljoin-TAG`, with
// NAME cut short where the whole would be longer than kNameMax.
std::string temporary_name(const std::string& directory, std::string name,
                           std::string_view tag);

// Six letters and digits, different from call to call and from process to
// process. A temporary file is created only where its name is new, so they
// need not be unpredictable.
std::string random_tag();

}  // namespace reljoin

#endif  // RELJOIN_TEMPORARY_NAME_H_
