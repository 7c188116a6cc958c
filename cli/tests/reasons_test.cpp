// The command line's one table of reasons and exit statuses against the
// table that docs/json-output.md gives users: every code the document names
// is one the program knows, with the exit status the document says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "cli/outcome/reasons.h"

namespace {

// code -> the document's exit status column ("2", "2 (fewer), 1 (more)", "—").
std::map<std::string, std::string> DocumentedStatuses() {
  std::ifstream doc(TARNIX_JSON_DOC);
  std::map<std::string, std::string> rows;
  bool inTable = false;
  const std::regex row(R"(^\| `([a-z-]+)` \|.*\| ([^|]+) \|$)");
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("## ", 0) == 0) inTable = line == "## Reason codes";
    std::smatch m;
    if (inTable && std::regex_match(line, m, row)) rows[m[1]] = m[2];
  }
  return rows;
}

TEST(Reasons, EveryDocumentedCodeHasTheDocumentedExitStatus) {
  const auto documented = DocumentedStatuses();
  ASSERT_GT(documented.size(), 20u) << "the document's table was not found";
  for (const auto& [code, status] : documented) {
    const Reason reason = ReasonOfCode(code.c_str());
    ASSERT_NE(reason, Reason::kUnlisted) << code;
    EXPECT_STREQ(CodeOf(reason), code.c_str());
    if (code == reason::kCountMismatch) {
      EXPECT_EQ(status, "2 (fewer), 1 (more)");
      EXPECT_EQ(ExitStatusOf(Reason::kCountMissed), 2);
      EXPECT_EQ(ExitStatusOf(Reason::kCountExceeded), 1);
    } else if (status != "—") {
      EXPECT_EQ(std::to_string(ExitStatusOf(reason)), status) << code;
    }
  }
  // And the other way: every reason the program tells is documented.
  for (int r = static_cast<int>(Reason::kNone) + 1; r < static_cast<int>(Reason::kUnlisted); ++r) {
    const char* code = CodeOf(static_cast<Reason>(r));
    ASSERT_NE(code, nullptr) << r;
    EXPECT_TRUE(documented.count(code)) << code << " is not in the document";
  }
}

TEST(Reasons, ACodeTheTableDoesNotHoldIsAFailureNeverASuccess) {
  EXPECT_EQ(ReasonOfCode(nullptr), Reason::kNone);
  EXPECT_EQ(ExitStatusOf(ReasonOfCode(nullptr)), 0);
  const Reason unknown = ReasonOfCode("some-new-code");
  EXPECT_EQ(unknown, Reason::kUnlisted);
  EXPECT_EQ(ExitStatusOf(unknown), 1);
}

}  // namespace
