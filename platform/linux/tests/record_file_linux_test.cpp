// The station's record file on a real file: an append past a file-size limit
// is an error (not a killed process) and leaves the file as it was; a file
// deleted or renamed under it takes no record; a cut-off end is told and
// ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record_file.h"

namespace fs = std::filesystem;

namespace {

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-record-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
};

// A file-size limit on this process for the length of a scope, with the
// signal it sends ignored as the programs ignore it.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedAction_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &savedAction_, nullptr);
  }

 private:
  rlimit saved_{};
  struct sigaction savedAction_ {};
};

TEST_F(RecordFileTest, AnAppendPastASizeLimitFailsAndLeavesTheFileAsItWas) {
  const std::string before = "{\"a\":1}\n" + std::string(90, 'x') + "\n";  // 100 bytes
  Write(Path("log"), before);
  sys::RecordFile file;
  std::string error;
  ASSERT_TRUE(file.Open(Path("log"), error)) << error;
  {
    SizeLimit limit(120);  // 20 bytes more: the record is cut at the limit
    EXPECT_FALSE(file.Append(std::string(40, 'r') + "\n", error));
    EXPECT_EQ(error, Path("log") + ": File too large");
    EXPECT_EQ(Read(Path("log")), before) << "the cut part is taken out again";
  }
  ASSERT_TRUE(file.Append("whole\n", error)) << error;
  EXPECT_EQ(Read(Path("log")), before + "whole\n");
}

TEST_F(RecordFileTest, AFileDeletedOrRenamedWhileOpenTakesNoFurtherRecord) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    std::string left;  // where the file's lines are now ("" when deleted)
  } cases[] = {
      {"deleted", [](const std::string& path) { fs::remove(path); }, ""},
      {"renamed", [](const std::string& path) { fs::rename(path, path + ".1"); }, ".1"},
      {"replaced", [](const std::string& path) {
         fs::rename(path, path + ".1");
         std::ofstream(path) << "";
       }, ".1"},
  };
  for (const Case& c : cases) {
    const std::string path = Path(std::string("log-") + c.what);
    sys::RecordFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, error)) << error;
    ASSERT_TRUE(file.Append("first\n", error)) << error;
    c.change(path);
    EXPECT_FALSE(file.Append("second\n", error)) << c.what;
    EXPECT_EQ(error, path + ": deleted or renamed while open (the path no longer names the "
                            "file opened)")
        << c.what;
    if (!c.left.empty()) {
      EXPECT_EQ(Read(path + c.left), "first\n") << c.what << ": nothing more went into it";
    }
  }
}

TEST_F(RecordFileTest, ACutOffEndIsToldAndEndedSoThatTheNextRecordHasALineOfItsOwn) {
  Write(Path("log"), "one\n" + std::string(20, 'l') + "\ntwo\n{\"cut");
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
  EXPECT_EQ(Read(Path("log")), "one\n" + std::string(20, 'l') + "\ntwo\n{\"cut\nthree\n");
}

}  // namespace
