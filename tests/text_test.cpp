#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reljoin {
namespace {

using Items = std::vector<std::string>;

TEST(ParamlistfelbontasTest, SplitsAsTheTableSays) {
  struct Case {
    std::string text;
    Items items;
  };
  const Case cases[] = {
      {"R(a int, b text)", {"a int", "b text"}},
      {"R( a int ,b text )", {"a int", "b text"}},
      {"R(a int, b text) tail", {"a int", "b text"}},
      {"R1, R2,R3", {"R1", "R2", "R3"}},
      {"1,2,3", {"1", "2", "3"}},
      {"a", {"a"}},
      {"", {}},
      {"()", {}},
      {"R()", {}},
      {",", {}},
      {",a,b", {}},
      {"a,,b", {"a"}},
      {"a,b,", {"a", "b"}},
      {"a,b,,", {"a", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {" ,a", {"", "a"}},
      {"   ", {""}},
      {"R(a int, b text", {"a int", "b text"}},
      {"R a int, b text)", {"R a int", "b text"}},
      {")x(y", {"y"}},
      {"R(a(1), b)", {"a(1)", "b"}},
      {"((a))", {"(a)"}},
      {"f(x),g(y)", {"x)", "g(y"}},
      {"(a,b) (c,d)", {"a", "b) (c", "d"}},
      {"a\t,b", {"a\t", "b"}},
      {"join(R, S)", {"R", "S"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paramlistfelbontas(c.text, ','), c.items) << "[" << c.text << "]";
  }
}

TEST(ColumnDeclarationTest, NameBeforeFirstSpaceTypeAfterLast) {
  struct Case {
    std::string declaration, name, type;
  };
  const Case cases[] = {
      {"x int", "x", "int"},
      {"x  int", "x", "int"},
      {"x big int", "x", "int"},
      {"x", "x", "x"},
      {"", "", ""},
      {"x\tint", "x\tint", "x\tint"},
      {" x", "", "x"},
      {"x ", "x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oszlopnev(c.declaration), c.name) << "[" << c.declaration << "]";
    EXPECT_EQ(oszloptipus(c.declaration), c.type)
        << "[" << c.declaration << "]";
  }
}

TEST(TrimTest, StripsSpacesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"   ", ""},     {"  a b  ", "a b"},
      {"\ta ", "\ta"}, {" a\r", "a\r"}, {"x", "x"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim(text), trimmed) << "[" << text << "]";
  }
}

TEST(ErrorDeathTest, WritesMessageSpaceDetailAndExitsWithOne) {
  EXPECT_EXIT(error("Hib\xE1s", ""), ::testing::ExitedWithCode(1),
              "^Hib\xE1s \n$");
  EXPECT_EXIT(error("A bemeneti fajl nem nyithato meg", "in.txt"),
              ::testing::ExitedWithCode(1),
              "^A bemeneti fajl nem nyithato meg in\\.txt\n$");
}

}  // namespace
}  // namespace reljoin
