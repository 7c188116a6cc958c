// The one JSON reader: arrays of strings where the caller takes them (the
// station's log), and numbers copied as written.
#include <gtest/gtest.h>

#include <string>

#include "base/json_text.h"

namespace {

TEST(JsonReader, ArraysOfStringsOnlyWhereTheCallerTakesThem) {
  const std::string line = R"({"event":"start","interfaces":["emu:1","emu:1/input1"],"blocks":12})";
  std::string error;
  base::FlatJsonObject strict;
  // Arrays are refused by default; the check on the message shows that the array was the reason
  // and not some other fault in the line.
  EXPECT_FALSE(strict.Parse(line, error));
  EXPECT_NE(error.find("nested object or array"), std::string::npos) << error;

  base::FlatJsonObject o;
  ASSERT_TRUE(o.Parse(line, error, true)) << error;
  const base::JsonValue* interfaces = o.Find("interfaces");
  ASSERT_NE(interfaces, nullptr);
  EXPECT_EQ(interfaces->kind, base::JsonValue::Kind::kStringArray);
  EXPECT_EQ(interfaces->items, (std::vector<std::string>{"emu:1", "emu:1/input1"}));
  // A getter of another type treats the member as absent, although Find returns it.
  EXPECT_FALSE(o.String("interfaces").has_value());
  EXPECT_EQ(o.NumberText("blocks"), std::optional<std::string>("12"));
  EXPECT_FALSE(o.NumberText("event").has_value());

  struct Case {
    const char* text;
    bool parses;
  };
  // With arrays allowed, an empty one parses, but a trailing comma, a non-string item, a nested
  // array, an unclosed array and a nested object are still refused.
  const Case cases[] = {
      {R"({"a":[]})", true},
      {R"({"a":["x",]})", false},
      {R"({"a":[1]})", false},
      {R"({"a":[["x"]]})", false},
      {R"({"a":["x")", false},
      {R"({"a":{"b":1}})", false},
  };
  for (const Case& c : cases) {
    base::FlatJsonObject b;
    EXPECT_EQ(b.Parse(c.text, error, true), c.parses) << c.text;
  }
  std::string many = R"({"a":[)";
  // Counting from 0 through kMaxMembers makes 65 items, one over the limit; the text is otherwise
  // well formed, so only its length can fail it.
  for (size_t i = 0; i <= base::FlatJsonObject::kMaxMembers; ++i) many += (i ? ",\"x\"" : "\"x\"");
  base::FlatJsonObject big;
  EXPECT_FALSE(big.Parse(many + "]}", error, true));
}

}  // namespace
