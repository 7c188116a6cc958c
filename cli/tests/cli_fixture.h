// The command line as a user runs it: the harness of the command-line tests.
// Each test runs the program as a separate process with real pipes,
// descriptors and signals, and reads its output and exit status, against the
// built-in emulated devices; what an emulated device received is read back
// from its received=PATH file.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cli_test {

using nlohmann::json;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  std::vector<std::string> errLines() const { return Lines(err); }
  std::vector<std::string> outLines() const { return Lines(out); }
  std::string lastErrLine() const {
    const auto lines = errLines();
    return lines.empty() ? "" : lines.back();
  }
  // Every stdout line, parsed; a line that is not JSON fails the test.
  std::vector<json> events() const {
    std::vector<json> parsed;
    for (const auto& line : outLines()) {
      json j = json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << line;
      if (!j.is_discarded()) parsed.push_back(j);
    }
    return parsed;
  }
  std::vector<json> events(const std::string& name) const {
    std::vector<json> found;
    for (const auto& e : events()) {
      if (e.value("event", "") == name) found.push_back(e);
    }
    return found;
  }
};

// The program and its arguments as posix_spawn takes them; the texts live
// as long as this object.
struct CommandLine {
  CommandLine(const std::string& program, const std::vector<std::string>& args)
      : texts(1, program) {
    texts.insert(texts.end(), args.begin(), args.end());
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
  }
  std::vector<std::string> texts;
  std::vector<char*> argv;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Byte-exact, said without printing two images.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& wanted) {
  if (got == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, wanted " << wanted.size() << " bytes of other content";
}

inline const std::string& Firmware() {
  static const std::string bytes = ReadFile(TARNIX_FIRMWARE_PATH);
  return bytes;
}

// Where the program's standard output goes.
enum class Stdout { kFile, kDevFull, kClosed, kPipe };

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // `pipeWriteEnd`: standard output's pipe (Stdout::kPipe); `stderrPipe`:
  // standard error's, instead of the file "err"; `limits`: shell commands
  // (ulimit) run before the program, in the shell that then becomes it.
  pid_t Spawn(const std::vector<std::string>& args, Stdout where = Stdout::kFile,
              int pipeWriteEnd = -1, bool closeStderr = false, int stderrPipe = -1,
              const std::string& limits = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (where) {
      case Stdout::kFile:
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Stdout::kDevFull:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
      case Stdout::kClosed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
      case Stdout::kPipe:
        posix_spawn_file_actions_adddup2(&actions, pipeWriteEnd, 1);
        posix_spawn_file_actions_addclose(&actions, pipeWriteEnd);
        break;
    }
    if (closeStderr) {
      posix_spawn_file_actions_addclose(&actions, 2);
    } else if (stderrPipe >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stderrPipe, 2);
      posix_spawn_file_actions_addclose(&actions, stderrPipe);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::string program = TARNIX_CLI_PATH;
    std::vector<std::string> all = args;
    if (!limits.empty()) {
      all.insert(all.begin(), {"-c", limits + " && exec \"$0\" \"$@\"", program});
      program = "/bin/sh";
    }
    CommandLine command(program, all);
    // SIGPIPE as a shell leaves it: the default, which kills a writer.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, command.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
  }

  Result Wait(pid_t pid) {
    Result r;
    int status = 0;
    // A guard against a hang, far above any run here.
    for (int i = 0; i < 120000 / 5; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the command line hung";
    }
    r.out = ReadFile(dir_ + "/out");
    r.err = ReadFile(dir_ + "/err");
    return r;
  }

  Result Run(const std::vector<std::string>& args, Stdout where = Stdout::kFile) {
    const pid_t pid = Spawn(args, where);
    EXPECT_GT(pid, 0);
    return pid > 0 ? Wait(pid) : Result{};
  }

  // Waits until the program's output holds `text` (a guard, not a timing goal).
  bool WaitForOutput(const std::string& file, const std::string& text) {
    for (int i = 0; i < 12000; ++i) {
      if (ReadFile(dir_ + "/" + file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool WaitForOutput(const std::string& file, const std::regex& pattern) {
    for (int i = 0; i < 12000; ++i) {
      if (std::regex_search(ReadFile(dir_ + "/" + file), pattern)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string File(const std::string& name, size_t size) {
    const std::string path = dir_ + "/" + name;
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7));
    return path;
  }
  std::string Received(int n = 0) const {
    return dir_ + "/received" + (n > 0 ? "." + std::to_string(n) : "");
  }

  std::string dir_;
};

// The build's vendor ID as the program writes it ("1209"): the tests hold
// for any vendor ID the build is made for.
inline std::string VendorHex() {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(TARNIX_VENDOR_ID));
  return text;
}

inline int CountReports(const Result& r, const std::string& command) {
  int n = 0;
  for (const auto& line : r.errLines()) n += line.find(" > " + command + " ") != std::string::npos;
  return n;
}

// Runs the program with standard error on a terminal of `columns` columns
// and the given TERM; returns everything it drew there.
inline std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& term,
                                 int columns, int& status) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  const std::string slavePath = ptsname(master);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, slavePath.c_str(), O_RDWR | O_NOCTTY, 0);
  std::vector<std::string> env = {"TERM=" + term, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = TARNIX_CLI_PATH;
  CommandLine command(program, args);
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, command.argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Drain the terminal while the program runs, so that it never blocks.
  std::string drawn;
  int raw = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) drawn.append(buffer, static_cast<size_t>(n));
      if (n > 0) continue;
    }
    if (waitpid(pid, &raw, WNOHANG) == pid) break;
  }
  for (;;) {
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    if (poll(&p, 1, 50) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    drawn.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return drawn;
}

}  // namespace cli_test
