#include "sema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace reljoin {
namespace {

using Reference = std::map<std::string, std::string>;

// Names whose byte order is easy to get wrong: prefixes, digits that sort
// as text (c10 before c2), upper before lower case, bytes from 0x80 on, the
// empty name, and names too long to be held inside a string object.
const std::vector<std::string> kNames = {
    "",     "a",    "a ",   "a0", "aa",
    "ab",   "B",    "b",    "c1", "c10",
    "c100", "c2",   "c20",  "id", "z",
    "\x7f", "\x80", "\xff", "x_", "a_name_longer_than_sixteen_bytes"};
const std::vector<std::string> kTypes = {"int", "text", "INT", "int ", ""};

// The place of `name` in the name order of `reference`.
size_t place_of(const Reference& reference, const std::string& name) {
  return static_cast<size_t>(
      std::distance(reference.begin(), reference.lower_bound(name)));
}

// Every view of `sema` against the map it should equal.
void expect_same(const Sema& sema, const Reference& reference,
                 const std::string& step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(sema.size(), reference.size());
  size_t k = 0;
  for (const auto& [name, type] : reference) {
    EXPECT_EQ(sema.name(k), name) << "place " << k;
    EXPECT_EQ(sema.type(k), type) << "place " << k;
    EXPECT_EQ(sema.is_int(k), type == "int") << "place " << k;
    EXPECT_EQ(sema.int_columns()[k], type == "int" ? 1 : 0) << "place " << k;
    ++k;
  }
  EXPECT_EQ(sema.int_columns().size(), reference.size());
  // Iteration gives the same columns as the accessors.
  k = 0;
  for (const auto& [name, type] : sema) {
    EXPECT_EQ(name, sema.name(k));
    EXPECT_EQ(type, sema.type(k));
    ++k;
  }
  EXPECT_EQ(k, sema.size());
  for (const std::string& name : kNames) {
    const size_t place = place_of(reference, name);
    EXPECT_EQ(sema.find(name), reference.count(name) ? place : reference.size())
        << "find [" << name << "]";
    // From any start, the search lands on the place, or stays at the start
    // when that is past the place.
    for (size_t from = 0; from <= sema.size(); ++from) {
      EXPECT_EQ(sema.lower_bound(name, from), std::max(from, place))
          << "lower_bound [" << name << "] from " << from;
    }
  }
}

TEST(SchemaColumnsTest, InsertsAndTypeChangesMatchAnOrderedMap) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    Sema sema;
    Reference reference;
    for (int op = 0; op < 12; ++op) {
      std::vector<std::string> absent;
      for (const std::string& name : kNames) {
        if (!reference.count(name)) absent.push_back(name);
      }
      if (!reference.empty() && (absent.empty() || rng() % 3 == 0)) {
        // Another type for a column that is there.
        auto it = reference.begin();
        std::advance(it, rng() % reference.size());
        const std::string& type = kTypes[rng() % kTypes.size()];
        sema.set_type(sema.find(it->first), type);
        it->second = type;
        expect_same(sema, reference, "set_type [" + it->first + "]");
        continue;
      }
      // A batch of new columns, in name order, each with its place among
      // the columns before the batch; several may share a place.
      std::shuffle(absent.begin(), absent.end(), rng);
      absent.resize(1 + rng() % std::min<size_t>(absent.size(), 5));
      std::sort(absent.begin(), absent.end());
      std::vector<std::string> types;
      std::vector<Sema::Added> added;
      for (size_t i = 0; i < absent.size(); ++i) {
        types.push_back(kTypes[rng() % kTypes.size()]);
      }
      for (size_t i = 0; i < absent.size(); ++i) {
        added.push_back({place_of(reference, absent[i]), absent[i], types[i]});
      }
      sema.insert(added);
      std::string step = "insert";
      for (size_t i = 0; i < absent.size(); ++i) {
        reference.emplace(absent[i], types[i]);
        step += " [";
        step += absent[i];
        step += ']';
      }
      expect_same(sema, reference, step);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(SchemaColumnsTest, InsertPlacesCases) {
  // Columns added at the front, between two, at the end, and several at one
  // place, into the columns b, d, f.
  struct Case {
    std::vector<Sema::Added> added;
    std::string names;
  };
  const Case cases[] = {
      {{{0, "a", "t"}}, "a b d f"},
      {{{1, "c", "t"}}, "b c d f"},
      {{{3, "g", "t"}}, "b d f g"},
      {{{0, "a", "t"}, {0, "a1", "t"}, {3, "g", "t"}}, "a a1 b d f g"},
      {{{1, "c", "t"}, {2, "e", "t"}, {2, "e1", "t"}}, "b c d e e1 f"},
      {{}, "b d f"},
  };
  for (const Case& c : cases) {
    Sema sema;
    const std::vector<Sema::Added> first = {
        {0, "b", "int"}, {0, "d", "text"}, {0, "f", "int"}};
    sema.insert(first);
    sema.insert(c.added);
    std::string names;
    for (const auto& [name, type] : sema) {
      if (!names.empty()) names += ' ';
      names += name;
    }
    EXPECT_EQ(names, c.names);
    // The columns that were there keep their types.
    EXPECT_EQ(sema.type(sema.find("d")), "text") << c.names;
    EXPECT_TRUE(sema.is_int(sema.find("f"))) << c.names;
  }
}

}  // namespace
}  // namespace reljoin
