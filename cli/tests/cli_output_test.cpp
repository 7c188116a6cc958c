// The command line (cli_fixture.h) when its readers do not keep up: a signal
// stops the runs whatever standard output is doing, a stalled standard error
// holds neither the answers nor a connection's close (the verbose trace
// drops and counts), list stops on every signal, and the board cuts its
// labels by columns, never inside a character.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// A pipe of one page that the test reads only when it chooses: a reader that
// stalls. The write end goes to the program, the read end stays here.
struct StalledPipe {
  StalledPipe() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
  }
  ~StalledPipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  int WriteEnd() const { return fds[1]; }
  void CloseWriteEnd() {
    close(fds[1]);
    fds[1] = -1;
  }
  bool Full() const {
    int queued = 0;
    return ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= 4096 - 512;
  }
  // Everything, up to the end: the reader comes back.
  std::string ReadAll() {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  int fds[2] = {-1, -1};
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<json> Events(const std::string& jsonLines, const std::string& name) {
  std::vector<json> found;
  for (const auto& line : Lines(jsonLines)) {
    const json e = json::parse(line, nullptr, false);
    EXPECT_FALSE(e.is_discarded()) << line;
    if (!e.is_discarded() && e.value("event", "") == name) found.push_back(e);
  }
  return found;
}

// A guard against a hang, not a timing goal.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 12000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(Cli, AStopTakesEffectWhileStandardOutputIsStalled) {
  StalledPipe out;
  const pid_t pid = Spawn({"upgrade", "--all", "--json", "--emulate=count=2,latency=10"},
                          Stdout::kPipe, out.WriteEnd());
  ASSERT_GT(pid, 0);
  out.CloseWriteEnd();
  ASSERT_TRUE(Eventually([&] { return out.Full(); }));
  kill(pid, SIGINT);
  // Both runs stop after the report in flight and say so on standard error,
  // while nobody has read a byte of standard output since it filled.
  EXPECT_TRUE(Eventually([&] {
    return Count(ReadFile(dir_ + "/err"), ": Failed to update. (interrupted") == 2;
  })) << ReadFile(dir_ + "/err");
  const std::string json = out.ReadAll();
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 130) << r.err;
  const auto results = Events(json, "result");
  ASSERT_EQ(results.size(), 2u) << json;
  for (const auto& e : results) EXPECT_EQ(e["reason"], "interrupted");
  ASSERT_EQ(Events(json, "summary").size(), 1u);
  EXPECT_EQ(Events(json, "summary")[0]["exit_status"], 130);
}

TEST_F(Cli, ABatchThatCompletedBeforeTheStopEndsComplete) {
  StalledPipe out;
  const pid_t pid =
      Spawn({"upgrade", "--all", "--json", "--emulate=count=3,received=" + Received()},
            Stdout::kPipe, out.WriteEnd());
  ASSERT_GT(pid, 0);
  out.CloseWriteEnd();
  EXPECT_TRUE(Eventually([&] {
    return Count(ReadFile(dir_ + "/err"), ": Update is complete.") == 3;
  })) << ReadFile(dir_ + "/err");
  kill(pid, SIGINT);  // standard output is still stalled
  const std::string json = out.ReadAll();
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lastErrLine(), "Update is complete.");
  ASSERT_EQ(Events(json, "summary").size(), 1u) << json;
  EXPECT_EQ(Events(json, "summary")[0]["complete"], 3);
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(SameBytes(ReadFile(Received(n)), Firmware())) << n;
}

// --verbose with nobody reading standard error: the reader threads hand the
// reports to a bounded queue and go on; the runs complete, every connection
// closes, and the trace says how many reports it left out.
TEST_F(Cli, AStalledStandardErrorHoldsNeitherAnswersNorAClose) {
  StalledPipe err;
  const pid_t pid = Spawn({"upgrade", "--all", "--json", "--verbose", "--emulate=count=8"},
                          Stdout::kFile, -1, false, err.WriteEnd());
  ASSERT_GT(pid, 0);
  err.CloseWriteEnd();
  // The summary follows the last result, which follows its connection's close.
  EXPECT_TRUE(WaitForOutput("out", "\"event\":\"summary\""));
  const std::string text = err.ReadAll();
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 0) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  EXPECT_EQ(r.events("result").size(), 8u);

  const std::regex left(R"(trace: (\d+) of (\d+) reports left out)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, left)) << "nothing was left out?";
  const size_t dropped = std::stoul(m[1]);
  const size_t total = std::stoul(m[2]);
  EXPECT_GE(total, 8u * 653u * 2u) << "every request and every answer (and any resend)";
  EXPECT_GT(dropped, 0u);
  size_t traced = 0;
  for (const auto& line : Lines(text)) {
    traced += line.find("] > ") != std::string::npos || line.find("] < ") != std::string::npos;
  }
  EXPECT_EQ(traced + dropped, total);
  EXPECT_EQ(Lines(text).back(), "Update is complete.");
}

// A list of 4096 interfaces takes a while to walk; a signal ends it at the
// next interface.
TEST_F(Cli, ListStopsOnEverySignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = Spawn({"list", "--emulate=count=256,interfaces=16"});
    ASSERT_GT(pid, 0);
    // The emulated devices' threads are there: the walk is about to begin
    // or under way (the handlers were installed before them).
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    ASSERT_TRUE(Eventually([&] {
      size_t n = 0;
      for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator(tasks)) ++n;
      return n > 256;
    }));
    kill(pid, signal);
    const Result r = Wait(pid);
    EXPECT_EQ(r.status, 130) << signal;
    EXPECT_EQ(r.lastErrLine(), "Interrupted.") << signal << "\n" << r.err;
    EXPECT_LT(r.outLines().size(), 256u * 16u) << "the whole list was written";
  }
}

// UTF-8 well formed, and the columns it takes (its characters are ASCII or
// three-byte CJK, two columns each).
bool WellFormed(const std::string& text, size_t& columns) {
  columns = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++columns;
      ++i;
    } else if (c >= 0xE0 && c <= 0xEF && i + 2 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      columns += 2;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

TEST(CliTerminal, LabelsAreCutByColumnsNeverInsideACharacter) {
  std::string serial = "A";
  for (int i = 0; i < 40; ++i) serial += "\xE7\x94\xB5";  // 40 wide characters
  for (int columns : {60, 80, 81}) {
    int status = -1;
    const std::string drawn =
        RunOnTerminal({"upgrade", "--all", "--emulate=latency=1,serial=" + serial + ";latency=1"},
                      "xterm", columns, status);
    EXPECT_EQ(status, 0);
    const std::string plain = std::regex_replace(drawn, std::regex("\033\\[[0-9]*[A-Za-z]"), "\n");
    int rows = 0;
    for (const auto& piece : Lines(std::regex_replace(plain, std::regex("\r"), "\n"))) {
      if (piece.find(" blocks ") == std::string::npos) continue;  // a board row
      ++rows;
      size_t width = 0;
      EXPECT_TRUE(WellFormed(piece, width)) << columns << ": " << piece;
      EXPECT_LT(width, static_cast<size_t>(columns)) << piece;
    }
    EXPECT_GT(rows, 2) << columns;
    EXPECT_NE(drawn.find("...\xE7\x94\xB5"), std::string::npos) << "the label's end is kept";
  }
}

}  // namespace
