// Appends that are in the file whole or not at all, on a file in memory that
// fails as a full disk or a file-size limit makes a real one fail: a write
// that stops part way, a sync that fails, a cut that fails too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/whole_append.h"

namespace {

class MemoryFile : public sys::AppendTarget {
 public:
  bool Length(uint64_t& length, std::string&) override {
    length = bytes.size();
    return true;
  }
  bool ByteAt(uint64_t offset, char& byte, std::string& error) override {
    if (offset >= bytes.size()) return Fail("past the end", error);
    byte = bytes[offset];
    return true;
  }
  bool WriteAtEnd(std::string_view text, std::string& error) override {
    if (room < text.size()) {
      bytes += text.substr(0, room);  // as much as fits, as a full disk takes it
      room = 0;
      return Fail("no space left", error);
    }
    bytes += text;
    room -= text.size();
    return true;
  }
  bool Sync(std::string& error) override { return syncWorks || Fail("sync failed", error); }
  bool CutTo(uint64_t length, std::string& error) override {
    if (!cutWorks) return Fail("cut refused", error);
    room += bytes.size() - length;
    bytes.resize(length);
    return true;
  }

  std::string bytes;
  size_t room = 1 << 20;
  bool syncWorks = true;
  bool cutWorks = true;

 private:
  static bool Fail(const char* what, std::string& error) {
    error = what;
    return false;
  }
};

TEST(WholeAppender, AFailedAppendLeavesNothingAndTheNextRecordStartsItsOwnLine) {
  struct Case {
    const char* what;
    std::string before;  // the file as opened
    size_t room;         // bytes that fit before the disk is full
    bool syncWorks;
    bool cutWorks;
    std::string after;   // once the space is back, the next record appended
    std::string error;
  } cases[] = {
      {"the write stops part way", "A\n", 3, true, true, "A\nC\n", "no space left"},
      {"the write is whole, the sync fails", "A\n", 100, false, true, "A\nC\n", "sync failed"},
      {"the piece cannot be cut off", "A\n", 3, true, false, "A\nBBB\nC\n",
       "no space left; the part written could not be taken out (cut refused)"},
      {"the file was opened with a cut line", "A\nxx", 0, true, true, "A\nxx\nC\n",
       "no space left"},
  };
  for (const Case& c : cases) {
    MemoryFile file;
    file.bytes = c.before;
    sys::WholeAppender appender(file, "log");
    file.room = c.room;
    file.syncWorks = c.syncWorks;
    file.cutWorks = c.cutWorks;
    std::string error;
    EXPECT_FALSE(appender.Append("BBBBBB\n", error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.cutWorks) {
      EXPECT_EQ(file.bytes, c.before) << c.what << ": nothing of it stays";
    }

    file.room = 100;
    file.syncWorks = true;
    EXPECT_TRUE(appender.Append("C\n", error)) << c.what << ": " << error;
    EXPECT_EQ(file.bytes, c.after) << c.what;
  }
}

TEST(WholeAppender, WhatAnotherProgramDidToTheFileIsNeverHiddenNorContinued) {
  MemoryFile file;
  sys::WholeAppender appender(file, "log");
  std::string error;
  ASSERT_TRUE(appender.Append("A\n", error));
  file.bytes += "echo without newline";  // another writer
  ASSERT_TRUE(appender.Append("B\n", error));
  EXPECT_EQ(file.bytes, "A\necho without newline\nB\n");
  ASSERT_TRUE(appender.Append("", error)) << "nothing to add to a file that ends a line";
  EXPECT_EQ(file.bytes, "A\necho without newline\nB\n");

  file.bytes = "A\n";  // cut shorter under the appender (a rotation that copies and empties)
  EXPECT_FALSE(appender.Append("C\n", error));
  EXPECT_EQ(error, "log: cut to 2 bytes by another program (it held 25)");
  EXPECT_EQ(file.bytes, "A\n");
}

}  // namespace
