// The field tables of docs/json-output.md, and one JSON line checked against
// them: each field of a line must be listed for its event (or for every
// event), each field marked "always" must be there, and its type must match.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

namespace json_document {

using nlohmann::json;

struct Field {
  std::string type;
  bool always = false;
};
using EventFields = std::map<std::string, std::map<std::string, Field>>;  // "" = every event

// The field tables of docs/json-output.md.
inline EventFields ReadJsonDocument() {
  EventFields fields;
  std::ifstream file(TARNIX_JSON_DOC);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  std::string section;
  const std::regex heading(R"(^### `([a-z-]+)`)");
  const std::regex every(R"(^## Every event)");
  const std::regex other(R"(^## )");
  const std::regex row(R"(^\| `([a-z_0-9]+)` \| ([a-z]+) \| ([^|]+) \|)");
  bool inTables = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, every)) {
      section = "";
      inTables = true;
    } else if (std::regex_search(line, m, heading)) {
      section = m[1];
      inTables = true;
    } else if (std::regex_search(line, other) && line.rfind("## Events", 0) != 0) {
      inTables = false;
    } else if (inTables && std::regex_search(line, m, row)) {
      fields[section][m[1]] = Field{m[2], m[3].str().rfind("always", 0) == 0};
    }
  }
  return fields;
}

inline bool HasType(const json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  return false;
}

// Checks one event against the document; returns the event's name.
inline std::string CheckAgainstDocument(const json& e, const EventFields& doc) {
  EXPECT_TRUE(e.is_object());
  const std::string name = e.value("event", "");
  EXPECT_TRUE(doc.count(name)) << "undocumented event " << e.dump();
  if (!doc.count(name)) return name;
  const auto& common = doc.at("");
  const auto& own = doc.at(name);
  for (const auto& [key, value] : e.items()) {
    const auto it = own.count(key) ? own.find(key) : common.find(key);
    const bool known = own.count(key) || common.count(key);
    EXPECT_TRUE(known) << name << ": undocumented field " << key;
    if (known) {
      EXPECT_TRUE(HasType(value, it->second.type)) << name << "." << key << " " << e.dump();
    }
  }
  for (const auto* table : {&common, &own}) {
    for (const auto& [key, field] : *table) {
      if (field.always) {
        EXPECT_TRUE(e.contains(key)) << name << " lacks " << key << ": " << e.dump();
      }
    }
  }
  EXPECT_EQ(e.value("format", 0), 1);
  EXPECT_TRUE(std::regex_match(e.value("time", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << e.dump();
  return name;
}

}  // namespace json_document
