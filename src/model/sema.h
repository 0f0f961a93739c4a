// The columns of a relation, its sema: a name and a type each, in byte-wise
// order of the names. That order is the order of the values in every row, of
// the printed header and of the join.
//
// Names and types are held once each, numbered in the order the columns
// came; a list of those numbers gives the name order. Adding columns inserts
// their numbers into that list: the columns kept are neither copied nor
// compared again, so a chain of joins that hands its growing schema from
// step to step (moved, not copied) pays at each step for the columns it
// adds, a binary search each, and one pass over a list of 32-bit numbers.
//
// Views that a Sema hands out (names, types) stay valid until it changes
// or goes.
#ifndef RELJOIN_SEMA_H_
#define RELJOIN_SEMA_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reljoin {

class Sema {
 public:
  struct Column {
    std::string_view name;
    std::string_view type;
  };

  // A column to add: its name, its type, and the place (name order) among
  // the columns before the addition that it goes in front of; size() for
  // the end.
  struct Added {
    size_t before;
    std::string_view name;
    std::string_view type;
  };

  // Walks the columns in name order.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Column;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Column;

    Iterator() = default;
    Iterator(const Sema* sema, size_t k) : sema_(sema), k_(k) {}
    Column operator*() const { return (*sema_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++k_;
      return before;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    const Sema* sema_ = nullptr;
    size_t k_ = 0;
  };

  size_t size() const { return name_order_.size(); }
  bool empty() const { return name_order_.empty(); }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // The k-th column in name order. REQUIRES: k < size().
  Column operator[](size_t k) const { return {name(k), type(k)}; }
  std::string_view name(size_t k) const { return names_[name_order_[k]]; }
  std::string_view type(size_t k) const { return types_[name_order_[k]]; }
  // Whether the k-th column's type is exactly "int".
  bool is_int(size_t k) const { return int_columns_[k] != 0; }
  // Entry k: 1 when the k-th column's type is exactly "int", else 0.
  const std::vector<uint8_t>& int_columns() const { return int_columns_; }

  // The place (name order) of the first column at or after `from` whose
  // name is not less than `name`; size() when there is none. Costs about
  // twice the logarithm of the distance walked, in comparisons of names.
  // REQUIRES: from <= size().
  size_t lower_bound(std::string_view name, size_t from = 0) const;

  // The place of the column named `name`, or size() when there is none.
  size_t find(std::string_view name) const;

  // Sets the type of the k-th column.
  void set_type(size_t k, std::string_view type);

  // Adds the columns of `added`, whose places must ascend and whose names
  // must fall between the names of the columns around their places, in
  // ascending order among columns of the same place. Throws
  // std::length_error when the columns would be more than 2^32 - 1.
  void insert(std::span<const Added> added);

 private:
  // Name and type of every column, by the number that it came with.
  std::vector<std::string> names_;
  std::vector<std::string> types_;
  // The columns' numbers in name order.
  std::vector<uint32_t> name_order_;
  // In name order: whether the column is "int". Kept beside `name_order_` so
  // that the sort and the join read the flags of many columns at once.
  std::vector<uint8_t> int_columns_;
};

}  // namespace reljoin

#endif  // RELJOIN_SEMA_H_
