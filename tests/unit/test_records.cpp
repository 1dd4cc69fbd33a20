#include <gtest/gtest.h>

#include "core/records.hpp"

namespace lumra {
namespace {

using nlohmann::json;

struct ReadCase {
  const char* text;
  const char* error;  // empty: reads
};

TEST(Pripojeni, ReadsObjectsAndArraysOrRefusesWithTheReadersWords) {
  const ReadCase cases[] = {
      {R"({"dbUser":"sa","dbPass":"p","winAuth":false,"database":"db","server":"x"})", ""},
      {R"({"winAuth":true,"dbUser":"","dbPass":"","database":""})", ""},
      {R"({})", "missing field `dbUser`"},
      {R"({"dbuser":"sa","dbPass":"p","winAuth":false,"database":"db"})", "missing field `dbUser`"},
      {R"({"dbUser":"sa","winAuth":false,"database":"db"})", "missing field `dbPass`"},
      {R"({"dbUser":"sa","dbPass":"p","winAuth":1,"database":"db"})", "invalid type: integer `1`, expected a boolean"},
      {R"({"dbUser":"sa","dbPass":"p","winAuth":"true","database":"db"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"dbUser":null,"dbPass":"p","winAuth":true,"database":"db"})", "invalid type: null, expected a string"},
      {R"({"dbUser":["a"],"dbPass":"p","winAuth":true,"database":"db"})", "invalid type: sequence, expected a string"},
      {R"(["sa","p",false,"db"])", ""},
      {R"(["sa","p",false])", "invalid length 3, expected struct Pripojeni with 4 elements"},
      {R"(["sa","p",false,"db",5])", "invalid length 5, expected fewer elements in array"},
      {R"(["sa",1])", "invalid type: integer `1`, expected a string"},
      {R"(null)", "invalid type: null, expected struct Pripojeni"},
      {R"("sa")", "invalid type: string \"sa\", expected struct Pripojeni"},
      {R"(true)", "invalid type: boolean `true`, expected struct Pripojeni"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct Pripojeni"},
  };
  for (const auto& c : cases) {
    auto p = Pripojeni::from_json(json::parse(c.text));
    if (*c.error == '\0') {
      EXPECT_TRUE(p.has_value()) << c.text << ": " << p.error();
    } else {
      ASSERT_FALSE(p.has_value()) << c.text;
      EXPECT_EQ(p.error(), c.error) << c.text;
    }
  }
}

TEST(Pripojeni, FormSpecificReadersRefuseTheOtherForm) {
  EXPECT_EQ(Pripojeni::from_json_object(json::array()).error(), "invalid type: sequence, expected struct Pripojeni");
  EXPECT_EQ(Pripojeni::from_json_array(json::object()).error(), "invalid type: map, expected struct Pripojeni");
}

TEST(Pripojeni, KeepsBlanksAndWritesCompactJsonThatReadsBack) {
  Pripojeni p{" sa ", "a\"b\\c\n", true, "Db 1"};
  std::string text = p.to_json();
  EXPECT_EQ(text, R"({"dbUser":" sa ","dbPass":"a\"b\\c\n","winAuth":true,"database":"Db 1"})");
  auto back = Pripojeni::from_json(json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->db_user, " sa ");
  EXPECT_EQ(back->db_pass, "a\"b\\c\n");
  EXPECT_TRUE(back->win_auth);
  EXPECT_EQ(back->database, "Db 1");
  EXPECT_EQ(pripojeni_to_json(std::nullopt), "null");
  EXPECT_EQ(pripojeni_to_json(p), text);
}

TEST(Pripojeni, OptionalReaderTakesNullAsNone) {
  EXPECT_FALSE(read_optional_pripojeni(json(nullptr)).value().has_value());
  EXPECT_TRUE(read_optional_pripojeni(json::parse(R"(["a","b",true,"c"])")).value().has_value());
  EXPECT_EQ(read_optional_pripojeni(json(3)).error(), "invalid type: integer `3`, expected struct Pripojeni");
}

TEST(UserState, ReadsBothFormsAndListsAllOrNothing) {
  EXPECT_TRUE(UserState::from_json(json::parse(R"(["jan",true])")));
  EXPECT_EQ(UserState::from_json(json::parse(R"([true,"jan"])")).error(),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(UserState::from_json(json::parse(R"({})")).error(), "missing field `login`");
  EXPECT_EQ(UserState::from_json(json::parse(R"({"login":"a"})")).error(), "missing field `active`");
  EXPECT_EQ(UserState::from_json(json::parse(R"(["a"])")).error(),
            "invalid length 1, expected struct UserState with 2 elements");
  EXPECT_EQ(UserState::from_json(json::parse(R"(["a",true,1])")).error(),
            "invalid length 3, expected fewer elements in array");

  auto list = read_user_list(json::parse(R"([{"login":"a","active":true,"x":[]},["b",false]])"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].login, "b");
  EXPECT_FALSE((*list)[1].active);
  EXPECT_EQ(read_user_list(json::parse(R"([["a",true],null])")).error(),
            "invalid type: null, expected struct UserState");
  EXPECT_EQ(read_user_list(json::parse(R"({"login":"a","active":true})")).error(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace lumra

#include "base/json_read.hpp"

namespace lumra {
namespace {

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepthAndTrailingText) {
  EXPECT_EQ(jsonread::parse_strict(R"({"dbUser":"a","dbUser":"b"})").error(), "duplicate field `dbUser`");
  EXPECT_EQ(jsonread::parse_strict(R"({"a":{"conn":1,"conn":2}})").error(), "duplicate field `conn`");
  EXPECT_TRUE(jsonread::parse_strict(R"([{"a":1},{"a":2}])"));
  EXPECT_FALSE(jsonread::parse_strict(R"({"a":1} x)"));
  EXPECT_FALSE(jsonread::parse_strict("{\"a\":\"\xff\"}"));
  EXPECT_FALSE(jsonread::parse_strict(""));
}

TEST(StrictJson, DeepNestingFailsOrParsesWithoutCrashing) {
  std::string deep(100000, '[');
  EXPECT_FALSE(jsonread::parse_strict(deep));
  deep += std::string(100000, ']');
  EXPECT_TRUE(jsonread::parse_strict(deep));
}

}  // namespace
}  // namespace lumra
