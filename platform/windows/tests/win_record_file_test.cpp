// The station's record file on Windows: held by one station, neither deleted
// nor renamed while it is open (so the log cannot move away under a running
// station), a cut-off end told and ended so that the next record has a line
// of its own, and lines written on either system read back alike.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record_file.h"

namespace fs = std::filesystem;

namespace {

class WinRecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarnix-record-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::wstring WidePath(const std::string& name) const { return (dir_ / name).wstring(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(WinRecordFileTest, AnOpenLogIsHeldAloneAndCannotBeDeletedOrRenamed) {
  std::string error;
  {
    sys::RecordFile file;
    ASSERT_TRUE(file.Open(Path("log"), error)) << error;
    ASSERT_TRUE(file.Append("first\n", error)) << error;

    sys::RecordFile second;
    EXPECT_FALSE(second.Open(Path("log"), error));
    EXPECT_EQ(error, Path("log") + ": in use by another station");

    EXPECT_FALSE(DeleteFileW(WidePath("log").c_str())) << "deleted while open";
    EXPECT_FALSE(MoveFileW(WidePath("log").c_str(), WidePath("log.1").c_str()))
        << "renamed while open";
    ASSERT_TRUE(file.Append("second\n", error)) << error;
  }
  EXPECT_EQ(Read(Path("log")), "first\nsecond\n");
  EXPECT_FALSE(fs::exists(Path("log.1")));
  EXPECT_TRUE(DeleteFileW(WidePath("log").c_str())) << "once closed, it is an ordinary file";
}

TEST_F(WinRecordFileTest, ACutOffEndIsToldAndEndedSoThatTheNextRecordHasALineOfItsOwn) {
  std::ofstream(Path("log"), std::ios::binary)
      << "one\r\n" << std::string(20, 'l') << "\ntwo\n{\"cut";
  sys::RecordFile file;
  std::string error;
  ASSERT_TRUE(file.Open(Path("log"), error)) << error;
  std::vector<std::string> lines;
  sys::RecordFile::Passed passed;
  ASSERT_TRUE(file.ReadLines(
      10, [&](std::string_view line) { lines.emplace_back(line); }, passed, error))
      << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(passed.tooLong, 1u);
  EXPECT_TRUE(passed.cutEnd);
  ASSERT_TRUE(file.Append("three\n", error)) << error;
  EXPECT_EQ(Read(Path("log")), "one\r\n" + std::string(20, 'l') + "\ntwo\n{\"cut\nthree\n");
}

}  // namespace
