// Text helpers: trimming, list splitting and column declarations.
//
// A space (0x20) is the only blank character here: tabs, carriage returns
// and every other byte are ordinary text.
#ifndef RELJOIN_TEXT_H_
#define RELJOIN_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace reljoin {

// The text without its leading and trailing spaces.
std::string trim(std::string text);

// View form of trim(): the returned view points into `text`.
std::string_view trim_view(std::string_view text);

// Appends the items of a list-shaped text to `items`, as views into `text`.
//
// The list text is what stands between the first "(" and the last ")"
// (with the one-sided and reversed cases handled as documented in
// paramlistfelbontas). It is cut at every `separator`; each piece is
// trimmed. A piece that is empty before trimming ends the list: it and
// everything after it are dropped.
void split_items(std::string_view text, char separator,
                 std::vector<std::string_view>& items);

// The item list of `text`: see split_items().
std::vector<std::string> paramlistfelbontas(std::string text, char separator);

// The column name of a declaration: the text before its first space, or
// the whole declaration when it holds no space.
std::string oszlopnev(std::string declaration);

// The type name of a declaration: the text after its last space, or the
// whole declaration when it holds no space.
std::string oszloptipus(std::string declaration);

std::string_view column_name_view(std::string_view declaration);
std::string_view column_type_view(std::string_view declaration);

// Writes "message detail" and a line end to standard error, pauses (see
// platform.h) and ends the process with exit status 1.
[[noreturn]] void error(std::string message, std::string detail);

}  // namespace reljoin

#endif  // RELJOIN_TEXT_H_
