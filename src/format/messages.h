// Every message that reljoin writes on standard error, details included.
// A failure is reported as one line: the message, one space, the detail.
#ifndef RELJOIN_FORMAT_MESSAGES_H_
#define RELJOIN_FORMAT_MESSAGES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace reljoin {

// The fatal messages. The accented letters of the first are single bytes.
inline constexpr char kWrongArgumentCount[] = "Hib\xE1s param\xE9tersz\xE1m";
inline constexpr char kInputNotOpened[] = "A bemeneti fajl nem nyithato meg";
inline constexpr char kOutputNotOpened[] = "A kimeneti fajl nem nyithato meg";
inline constexpr char kInputNotRead[] = "A bemeneti fajl nem olvashato";
inline constexpr char kOutputNotWritten[] = "A kimeneti fajl nem irhato";
inline constexpr char kOutputIsInput[] = "A kimeneti fajl azonos a bemenetivel";
inline constexpr char kNoRelation[] = "Nincs relacio az elso sorban";
inline constexpr char kBadDataLine[] = "Hibas adatsor";
inline constexpr char kOtherColumns[] = "Eltero oszlopok";
inline constexpr char kOutOfMemory[] = "Nincs eleg memoria";
inline constexpr char kValueTooLong[] = "Tul hosszu ertek";

// A failure that ends the run: reported as "message detail".
struct Failure {
  std::string message;
  std::string detail;
};

// --- Details ---
//
// A fault of the input names the input and the line it was found on
// ("in.txt:5"), then says what is wrong in parentheses.

// "input_name:line", the line numbered from 1.
inline std::string at_line(std::string_view input_name, size_t line) {
  return std::string(input_name) + ":" + std::to_string(line);
}

// kBadDataLine: the data line gives `given` values where its header
// declared `needed` columns.
inline std::string value_count_detail(std::string place, size_t needed,
                                      size_t given) {
  return place + " (" + std::to_string(needed) + " ertek kell, " +
         std::to_string(given) + " van)";
}

// kBadDataLine: the block's header declares a column name more than once,
// so no data line can give one value per column.
inline std::string repeated_column_detail(std::string place) {
  return place + " (a fejlec egy oszlopnevet tobbszor ad meg)";
}

// kOtherColumns: a second block of a relation declares other column names
// than `columns`, the relation's columns so far ("a int,b text").
inline std::string other_columns_detail(std::string place,
                                        std::string_view columns) {
  return place + " (eddigi oszlopok: " + std::string(columns) + ")";
}

// kValueTooLong: a value of 4 GiB or more.
inline std::string value_too_long_detail(std::string place) {
  return place + " (4 GiB vagy hosszabb)";
}

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_MESSAGES_H_
