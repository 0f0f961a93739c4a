// The items of a list-shaped line: trimming, the one splitter, a column
// declaration's two halves and a header line's relation name.
//
// A space (0x20) is the only blank character here: tabs, carriage returns
// and every other byte are ordinary text.
#ifndef RELJOIN_FORMAT_ITEMS_H_
#define RELJOIN_FORMAT_ITEMS_H_

#include <string>
#include <string_view>
#include <vector>

namespace reljoin {

// The text without its leading and trailing spaces; the returned view
// points into `text`.
std::string_view trim_view(std::string_view text);

// Appends the items of a list-shaped text to `items`, as views into `text`.
//
// The list text is taken out first: what stands between the first "(" and
// the last ")"; from just after the first "(" to the end when there is no
// ")" after it; from the start to just before the last ")" when there is
// no "("; the whole text when there is neither. The list text is then cut
// at every `separator`, and each piece is trimmed. A piece of the list text
// that is empty before trimming ends the list: it and everything after it
// are dropped. Pieces outside the list text play no part, so ",(a,b)"
// gives "a" and "b".
void split_items(std::string_view text, char separator,
                 std::vector<std::string_view>& items);

// The column name of a declaration: the text before its first space, or
// the whole declaration when it holds no space.
std::string_view column_name_view(std::string_view declaration);

// The type name of a declaration: the text after its last space, or the
// whole declaration when it holds no space.
std::string_view column_type_view(std::string_view declaration);

// The relation name of a header line: its text before the first "(", byte
// for byte (not trimmed), or the whole line when it holds no "(". The
// returned view points into `header`.
inline std::string_view header_name(std::string_view header) {
  return header.substr(0, header.find('('));
}

// --- The named helpers ---
//
// The helpers under the names that the rest of the documentation uses,
// taking and giving copies. The program runs the view forms above, which
// give the same texts without copying; these are built on them, so the
// two cannot disagree, and tests check them by these names.

// trim_view() as a copy.
std::string trim(std::string text);

// The item list of `text`: split_items() as copies.
std::vector<std::string> paramlistfelbontas(std::string text, char separator);

// column_name_view() as a copy.
std::string oszlopnev(std::string declaration);

// column_type_view() as a copy.
std::string oszloptipus(std::string declaration);

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_ITEMS_H_
