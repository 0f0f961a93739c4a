// The tie rule: where rows that tie as numbers but differ as text go.
//
// The report orders a relation's rows by repeated selection (order_rule.h):
// the first greatest remaining row goes in front of those taken before.
// Rows compare column by column; at the first column where their texts
// differ, a text column decides byte-wise and an "int" column by the
// values' numbers (atoi32). So in an "int" column two different texts of
// one number ("7", "07", "+7", "7x") make the rows tie although they are
// not identical.
//
// The rule, as a reader can check it by hand. Call the rows that agree on
// columns 0..k-1 and hold one number in "int" column k a cluster at column
// k, and the rows of a cluster with one text at k a group. Within a group
// the rows are ordered as usual (by the later columns, identical rows in
// reverse of their current order). The groups of one cluster all tie with
// each other, so the selection interleaves them: walk the cluster's rows in
// their current order; the first row not yet taken names a group, and that
// group's greatest remaining row goes in front of what was built so far.
//
// Example: one "int" column, rows in current order a=07, b=7, c=07, d=7.
// All four tie, so the selection takes them in current order and each goes
// in front: d c b a (7 07 7 07). By the rule: groups "07" = {c, a} and
// "7" = {d, b} (identical rows reversed, so a and b are their greatest);
// a names "07", whose greatest row a goes first; b names "7": b; then c,
// then d, each in front: d c b a again. Clusters are resolved from the last
// column to the first, each within the range that the refined order (by
// number, then by text) gives it. Without any such text the only ties are
// identical rows.
#ifndef RELJOIN_FORMAT_TIE_RULE_H_
#define RELJOIN_FORMAT_TIE_RULE_H_

#include <cstddef>
#include <cstdint>

namespace reljoin {

// The tie rule for one cluster of `m` rows, numbered 0..m-1 in the order
// of their groups, each group's rows in its own order, ascending:
// group_of[i] is row i's group, and group_rest[g] is one past group g's
// last row. by_current[j] is the number of the j-th row in current order.
// Calls take(i) for each row i in the order that the selection takes them,
// each going in front of those taken before. `taken` (m bytes) must be 0;
// group_rest and taken are used up.
template <class Take>
void take_by_tie_rule(size_t m, const uint32_t* by_current,
                      const uint32_t* group_of, uint32_t* group_rest,
                      uint8_t* taken, Take take) {
  size_t next = 0;
  for (size_t step = 0; step < m; ++step) {
    // The first row not taken yet, in current order, names a group...
    while (taken[by_current[next]]) ++next;
    // ...and that group's greatest remaining row is taken.
    const uint32_t row = --group_rest[group_of[by_current[next]]];
    taken[row] = 1;
    take(row);
  }
}

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_TIE_RULE_H_
