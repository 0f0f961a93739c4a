// The failures that end a run, and their messages.
#ifndef RELJOIN_FAILURE_H_
#define RELJOIN_FAILURE_H_

#include <string>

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

}  // namespace reljoin

#endif  // RELJOIN_FAILURE_H_
