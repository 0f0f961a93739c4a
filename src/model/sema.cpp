#include "sema.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "number.h"

namespace reljoin {

size_t Sema::lower_bound(std::string_view name, size_t from) const {
  const size_t n = size();
  // Steps of 1, 2, 4, ... until a column is not less, then a binary search
  // within the last step: a column near `from` is found in a few steps.
  size_t lo = from;  // the columns in [from, lo) are less than `name`
  size_t hi = from;
  for (size_t step = 1; hi < n && this->name(hi) < name; step *= 2) {
    lo = hi + 1;
    hi = lo + step;
  }
  hi = std::min(hi, n);
  const auto first = name_order_.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto last = name_order_.begin() + static_cast<std::ptrdiff_t>(hi);
  const auto found = std::lower_bound(
      first, last, name, [this](uint32_t number, std::string_view key) {
        return std::string_view(names_[number]) < key;
      });
  return static_cast<size_t>(found - name_order_.begin());
}

size_t Sema::find(std::string_view name) const {
  const auto found =
      std::lower_bound(name_order_.begin(), name_order_.end(), name,
                       [this](uint32_t number, std::string_view key) {
                         return std::string_view(names_[number]) < key;
                       });
  if (found == name_order_.end() || names_[*found] != name) return size();
  return static_cast<size_t>(found - name_order_.begin());
}

void Sema::set_type(size_t k, std::string_view type) {
  types_[name_order_[k]] = type;
  int_columns_[k] = is_int_type(type);
}

void Sema::insert(std::span<const Added> added) {
  if (added.empty()) return;
  const size_t old = name_order_.size();
  const size_t count = old + added.size();
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("too many columns");
  }
  // The new columns take the next numbers.
  const uint32_t first_number = static_cast<uint32_t>(names_.size());
  for (const Added& column : added) {
    names_.emplace_back(column.name);
    types_.emplace_back(column.type);
  }
  // Merged from the back: the entries behind each place move up by the
  // count of the columns added in front of them; those before the first
  // place stay.
  name_order_.resize(count);
  int_columns_.resize(count);
  uint32_t* const order = name_order_.data();
  uint8_t* const is_int = int_columns_.data();
  size_t from = old;  // the old places not moved yet are [0, from)
  size_t to = count;  // the new places not filled yet are [0, to)
  for (size_t j = added.size(); j-- > 0;) {
    const size_t before = added[j].before;
    std::copy_backward(order + before, order + from, order + to);
    std::copy_backward(is_int + before, is_int + from, is_int + to);
    to -= from - before;
    from = before;
    --to;
    order[to] = first_number + static_cast<uint32_t>(j);
    is_int[to] = is_int_type(added[j].type);
  }
}

}  // namespace reljoin
