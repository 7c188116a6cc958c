// The command line as a user runs it: a separate process, its output and its
// exit status, against the built-in emulated devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs the built command-line program as a child process and checks what a user would see: exit
// status, standard output and standard error. Spawn starts it with both streams redirected to
// files in a per-test temporary directory, and Wait polls for its end and reads those files back
// into a Result; Run does both. The two file names are the same for every child, so a test must
// finish one run before starting the next. Output promised as JSON goes line by line through the
// small recursive parser JsonCheck.
extern char** environ;

namespace {

struct Result {
  // Stays -1 when the child could not be started or had to be killed after the time limit, so it
  // matches no status a test expects.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  std::vector<std::string> errLines() const { return Lines(err); }
  std::vector<std::string> outLines() const { return Lines(out); }
  std::string lastErrLine() const {
    const auto lines = errLines();
    return lines.empty() ? "" : lines.back();
  }
  // A final newline adds no empty line, so the last element is the last line printed, and empty
  // text gives an empty list.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// A file that cannot be opened reads as empty text, which lets a test poll for output before the
// child has created its file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tarnix-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Returns the child's process ID, or -1 if it could not be started. The caller must pass a valid
  // ID to Wait, which reaps the child and collects its output.
  pid_t Spawn(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With standard input at /dev/null the child can never block on, or take input from, the
    // terminal running the tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string program = TARNIX_CLI_PATH;
    argv.push_back(program.data());
    // posix_spawn wants mutable char pointers, so argv points into this copy and into `program`;
    // both must stay alive and unchanged until the call returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, and `pid` is only meaningful when that
    // is zero.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Polls without blocking, up to 24000 times with 5 ms pauses, so about 120 seconds at the least
  // before the child counts as hung.
  Result Wait(pid_t pid) {
    Result r;
    int status = 0;
    // A guard against a hang, far above any run here.
    for (int i = 0; i < 120000 / 5; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Follows the shell's convention: a child killed by signal 9 gives 128 + 9 = 137.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.status == -1) {
      kill(pid, SIGKILL);
      // The killed child still has to be reaped, and its files are read only after it is gone.
      // r.status is left at -1.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the command line hung";
    }
    r.out = ReadFile(dir_ + "/out");
    r.err = ReadFile(dir_ + "/err");
    return r;
  }

  Result Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    EXPECT_GT(pid, 0);
    return pid > 0 ? Wait(pid) : Result{};
  }

  // Writes a repeatable pattern: byte i is i * 7 modulo 256, so 0, 7, 14 and so on. The stream
  // closes on return, so the whole file is on disk before a child opens it.
  std::string File(const std::string& name, size_t size) {
    const std::string path = dir_ + "/" + name;
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7));
    return path;
  }

  std::string dir_;
};

// A small JSON validator: true when `text` is one well-formed JSON value.
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& t) : t_(t) {}
  bool Valid() {
    Space();
    if (!Value()) return false;
    Space();
    // Anything left after the value makes the text invalid, so two objects on one line, as in "{}
    // {}", are refused.
    return i_ == t_.size();
  }

 private:
  void Space() {
    while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
  }
  // Moves the position only on a match, so Value can try the literals one after another at the
  // same place. Text shorter than the word simply compares unequal.
  bool Lit(const char* w) {
    const std::string s(w);
    if (t_.compare(i_, s.size(), s) != 0) return false;
    i_ += s.size();
    return true;
  }
  bool String() {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    for (++i_; i_ < t_.size(); ++i_) {
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      // Skips the escaped character, so the quote in \" does not end the string.
      if (c == '\\') ++i_;
    }
    return false;
  }
  bool Number() {
    const size_t start = i_;
    while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '-' ||
                              t_[i_] == '.' || t_[i_] == 'e' || t_[i_] == '+')) {
      ++i_;
    }
    return i_ > start;
  }
  bool Value() {
    Space();
    if (i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      Space();
      // An empty object or array is accepted only here. After a comma the loop demands another
      // member, so "[1,]" fails when Value meets the bracket.
      if (i_ < t_.size() && t_[i_] == close) return ++i_, true;
      for (;;) {
        Space();
        if (c == '{') {
          if (!String()) return false;
          Space();
          if (i_ >= t_.size() || t_[i_++] != ':') return false;
        }
        if (!Value()) return false;
        Space();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        return i_ < t_.size() && t_[i_++] == close;
      }
    }
    if (c == '"') return String();
    return Lit("true") || Lit("false") || Lit("null") || Number();
  }
  // A reference, not a copy: the checked text must outlive the checker.
  const std::string& t_;
  size_t i_ = 0;
};

// Status 0 means updated, 1 a failed transfer and 2 no usable device, and the last line of
// standard error gives the matching verdict.
TEST_F(Cli, ExitStatusesAndTheLastLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string last;
  } cases[] = {
      {{"upgrade", "--emulate"}, 0, "Update is complete."},
      {{"upgrade", "--emulate=none"}, 2, "Devices not connected."},
      {{"upgrade", "--emulate=pid=0x99"}, 2, "Devices not connected."},
      {{"upgrade", "--emulate=drop=@11+"}, 1, "Failed to update."},
      {{"upgrade", "--emulate", "--device", "nowhere"}, 2, "Devices not connected."},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.lastErrLine(), c.last) << c.args.back();
  }
  const Result failed = Run({"upgrade", "--emulate=drop=@11+"});
  const auto lines = failed.errLines();
  ASSERT_GE(lines.size(), 2u);
  // The line before the verdict carries the detail. Reports count from 1 and the header is the
  // first, so dropping from report 11 on makes block 10 the first to go unanswered.
  const std::string detail = lines[lines.size() - 2];
  EXPECT_NE(detail.find("emu#vid_"), std::string::npos) << detail;
  EXPECT_NE(detail.find("block 10 of 652 was not acknowledged after 5 attempts"), std::string::npos)
      << detail;
}

// The status and last line are the same as for an absent device; only the earlier text tells the
// causes apart. Error 5 gets a permission hint naming the rules file, while 31 is shown as a bare
// number.
TEST_F(Cli, ADeviceThatCannotBeOpenedIsNotCalledAbsent) {
  const Result denied = Run({"upgrade", "--emulate=openfail=5"});
  EXPECT_EQ(denied.status, 2);
  EXPECT_EQ(denied.lastErrLine(), "Devices not connected.");
  EXPECT_NE(denied.err.find("no permission"), std::string::npos) << denied.err;
  EXPECT_NE(denied.err.find("70-tarnix-upgrade.rules"), std::string::npos) << denied.err;

  const Result other = Run({"upgrade", "--emulate=openfail=31"});
  EXPECT_NE(other.err.find("could not be opened (system error 31)"), std::string::npos)
      << other.err;
  const Result absent = Run({"upgrade", "--emulate=none"});
  EXPECT_NE(absent.err.find("no supported device found"), std::string::npos) << absent.err;
}

TEST_F(Cli, UsageErrorsNameTheBadArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{}, "no command"},
      {{"flash"}, "'flash'"},
      {{"upgrade", "--speed"}, "'--speed'"},
      {{"upgrade", "--wait", "soon"}, "'soon'"},
      {{"upgrade", "--device"}, "--device"},
      {{"upgrade", "--all", "--device", "x"}, "--all"},
      {{"list", "--all"}, "list"},
      {{"list", "--emulate=colour=red"}, "colour"},
  };
  // Each case must end with 64 and name the offending word, so a user can tell which argument to
  // correct.
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"list", "upgrade", "--device", "--all", "--image", "--wait", "--json",
                           "--verbose", "--emulate", "--version", "64", "130"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.1.0"), std::string::npos);
  EXPECT_NE(version.out.find("vendor 0x"), std::string::npos);
}

TEST_F(Cli, ListsNoneOneAndThreeDevices) {
  EXPECT_EQ(Run({"list", "--emulate=none"}).outLines().size(), 0u);
  const Result one = Run({"list", "--emulate"});
  EXPECT_EQ(one.status, 0);
  ASSERT_EQ(one.outLines().size(), 1u);
  EXPECT_NE(one.out.find(":0023"), std::string::npos);

  // Semicolons separate devices. Four are emulated, but product 0x77 is unsupported, which leaves
  // three lines, each a complete JSON object by itself.
  const Result three = Run({"list", "--json", "--emulate=pid=0x24;pid=0x31;pid=0x23;pid=0x77"});
  ASSERT_EQ(three.outLines().size(), 3u) << "the unsupported product is not listed";
  for (const auto& line : three.outLines()) {
    EXPECT_TRUE(JsonCheck(line).Valid()) << line;
    EXPECT_NE(line.find("\"path\":\"emu#"), std::string::npos) << line;
    EXPECT_NE(line.find("\"instance\""), std::string::npos) << line;
  }
}

TEST_F(Cli, AllDevicesAtOnceWithOneFailing) {
  // Three devices: two without faults from count=2, and a third that drops from report 20 on,
  // which is block 19 after the header. The one failure sets the exit status, yet the other two
  // must still complete.
  const Result r = Run({"upgrade", "--all", "--json", "--emulate=count=2;drop=@20+"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lastErrLine(), "Failed to update.");
  int complete = 0;
  int failed = 0;
  for (const auto& line : r.outLines()) {
    ASSERT_TRUE(JsonCheck(line).Valid()) << line;
    if (line.find("\"event\":\"result\"") == std::string::npos) continue;
    if (line.find("\"result\":\"complete\"") != std::string::npos) ++complete;
    if (line.find("\"result\":\"failed\"") != std::string::npos) {
      ++failed;
      EXPECT_NE(line.find("block 19 of 652"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(complete, 2);
  EXPECT_EQ(failed, 1);
}

TEST_F(Cli, ImageFilesAreCheckedBeforeAnyDevice) {
  const std::string empty = File("empty.bin", 0);
  const std::string big = File("big.bin", 65537);
  // A missing file, an empty one, one a byte over the 65536 limit, and a directory. A working
  // device is emulated each time, so only the image can be the cause of the refusal.
  for (const std::string& image : {dir_ + "/missing.bin", empty, big, dir_}) {
    const Result r = Run({"upgrade", "--emulate", "--verbose", "--image", image});
    EXPECT_EQ(r.status, 64) << image;
    EXPECT_NE(r.err.find("--image"), std::string::npos) << r.err;
    // " > " marks a sent report in the verbose trace, so its absence shows that the device was
    // left untouched.
    EXPECT_EQ(r.err.find(" > "), std::string::npos) << "no report was sent";
  }
  const Result ok = Run({"upgrade", "--emulate", "--image", File("max.bin", 65536)});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST_F(Cli, WaitsForADeviceToAppear) {
  const Result none = Run({"upgrade", "--emulate=none", "--wait", "1"});
  EXPECT_EQ(none.status, 2);
  // The device appears after 700 ms; the 30-second limit leaves ample room for a slow machine.
  const Result appears = Run({"upgrade", "--emulate=appear-ms=700", "--wait", "30"});
  EXPECT_EQ(appears.status, 0) << appears.err;
  const Result tooLate = Run({"upgrade", "--emulate=appear-ms=10000"});
  EXPECT_EQ(tooLate.status, 2) << "without --wait the device is not there yet";
}

TEST_F(Cli, ProgressLinesWhenNotATerminalAndVerboseReports) {
  const Result r = Run({"upgrade", "--emulate=latency=1"});
  ASSERT_EQ(r.status, 0);
  int lastTenth = -1;
  int progressLines = 0;
  for (const auto& line : r.errLines()) {
    if (line.rfind("progress ", 0) != 0) continue;
    // Skips the nine characters of "progress " and keeps the tens: 37 percent gives 3. Starting
    // from -1 lets a line for 0 percent count as well.
    const int tenth = std::atoi(line.c_str() + 9) / 10;
    EXPECT_GT(tenth, lastTenth) << "at most one line per 10 percent";
    lastTenth = tenth;
    ++progressLines;
  }
  EXPECT_GE(progressLines, 2);
  // Tenths run from 0 to 10, so there are at most eleven lines.
  EXPECT_LE(progressLines, 11);

  // A one-byte image needs one header and one block, so two reports go out. An answer's code is
  // the request's plus one: 26 is answered by 27, and 28 by 29.
  const Result verbose = Run({"upgrade", "--emulate", "--verbose", "--image", File("one.bin", 1)});
  int sent = 0;
  int received = 0;
  for (const auto& line : verbose.errLines()) {
    if (line.find(" > 26 ") != std::string::npos || line.find(" > 28 ") != std::string::npos)
      ++sent;
    if (line.find(" < 27 ") != std::string::npos || line.find(" < 29 ") != std::string::npos) {
      ++received;
    }
  }
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(received, 2);
}

TEST_F(Cli, CtrlCStopsAfterTheReportInFlight) {
  // Spawn and Wait are called separately here because the signal has to arrive while the child is
  // running.
  const pid_t pid = Spawn({"upgrade", "--emulate=latency=3"});
  ASSERT_GT(pid, 0);
  // Wait until the transfer is under way (a guard, not a timing goal).
  for (int i = 0; i < 2000 && ReadFile(dir_ + "/err").find("progress") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGINT);
  const Result r = Wait(pid);
  // 130 is 128 + SIGINT, which Wait would also report for a child killed outright by the signal.
  // The two text checks below show that the program handled it and ended in order.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.lastErrLine(), "Failed to update.");
  EXPECT_NE(r.err.find("interrupted"), std::string::npos);
}

}  // namespace
