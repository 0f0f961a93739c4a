#include "items.h"

namespace reljoin {

std::string_view trim_view(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && *first == ' ') ++first;
  while (last > first && last[-1] == ' ') --last;
  return {first, static_cast<size_t>(last - first)};
}

std::string trim(std::string text) { return std::string(trim_view(text)); }

namespace {

// The part of `text` that holds the list: see paramlistfelbontas().
std::string_view list_text(std::string_view text) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open != std::string_view::npos) {
    if (close != std::string_view::npos && close > open) {
      return text.substr(open + 1, close - open - 1);
    }
    return text.substr(open + 1);
  }
  if (close != std::string_view::npos) return text.substr(0, close);
  return text;
}

// Cuts `list` at every separator into trimmed items, up to the first piece
// that is empty before trimming (the list text is followed by one implicit
// separator, so the last piece ends at the end of the text). With
// `stop_at_parenthesis`, returns false, with `items` as it was, when `list`
// holds "(" or ")" anywhere, also behind an empty piece: the list text is
// then only a part of `list`.
bool cut_items(std::string_view list, char separator, bool stop_at_parenthesis,
               std::vector<std::string_view>& items) {
  const size_t first_item = items.size();
  const char* p = list.data();
  const char* const end = p + list.size();
  const char* start = p;
  for (;; ++p) {
    if (p == end || *p == separator) {
      if (p == start) {
        // An empty piece ends the list, unless a parenthesis further on
        // shows that the list is only a part of the text: the piece may lie
        // outside it.
        if (stop_at_parenthesis &&
            list.find_first_of("()", static_cast<size_t>(p - list.data())) !=
                std::string_view::npos) {
          items.resize(first_item);
          return false;
        }
        return true;
      }
      items.push_back(trim_view({start, static_cast<size_t>(p - start)}));
      if (p == end) return true;
      start = p + 1;
      if (start == end) return true;
    } else if (stop_at_parenthesis && (*p == '(' || *p == ')')) {
      items.resize(first_item);
      return false;
    }
  }
}

}  // namespace

void split_items(std::string_view text, char separator,
                 std::vector<std::string_view>& items) {
  // Most lines hold no parenthesis: they are cut in the same pass that
  // finds out.
  if (cut_items(text, separator, true, items)) return;
  cut_items(list_text(text), separator, false, items);
}

std::vector<std::string> paramlistfelbontas(std::string text, char separator) {
  std::vector<std::string_view> views;
  split_items(text, separator, views);
  return std::vector<std::string>(views.begin(), views.end());
}

std::string_view column_name_view(std::string_view declaration) {
  return declaration.substr(0, declaration.find(' '));
}

std::string_view column_type_view(std::string_view declaration) {
  const size_t space = declaration.rfind(' ');
  if (space == std::string_view::npos) return declaration;
  return declaration.substr(space + 1);
}

std::string oszlopnev(std::string declaration) {
  return std::string(column_name_view(declaration));
}

std::string oszloptipus(std::string declaration) {
  return std::string(column_type_view(declaration));
}

}  // namespace reljoin
