// The station as a line runs it: a separate process on emulated units, its
// output files, its log's records parsed, and the guard against a hang. The
// harness of the station's command-line tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

extern char** environ;

namespace station_test {

namespace fs = std::filesystem;
using cli_test::Lines;
using cli_test::ReadFile;
using nlohmann::json;

// Every line parsed; a line that is not JSON fails the test.
inline std::vector<json> Records(const std::string& text) {
  std::vector<json> parsed;
  for (const auto& line : Lines(text)) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (!j.is_discarded()) parsed.push_back(j);
  }
  return parsed;
}

inline std::vector<json> Only(const std::vector<json>& records, const std::string& event,
                              const std::string& result = "") {
  std::vector<json> found;
  for (const auto& r : records) {
    if (r.value("event", "") != event) continue;
    if (!result.empty() && r.value("result", "") != result) continue;
    found.push_back(r);
  }
  return found;
}

struct Exit {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  std::string LastErrLine() const {
    const auto lines = Lines(err);
    return lines.empty() ? "" : lines.back();
  }
};

class StationCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnix-station-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts the program (or, with `shell`, sh -c around it); standard output
  // and error go to TAG.out and TAG.err.
  pid_t Start(const std::vector<std::string>& args, const std::string& tag,
              const std::string& shellPrefix = "") {
    std::vector<std::string> texts;
    if (shellPrefix.empty()) {
      texts.push_back(TARNIX_CLI_PATH);
      texts.insert(texts.end(), args.begin(), args.end());
    } else {
      std::string command = shellPrefix + " exec '" + std::string(TARNIX_CLI_PATH) + "'";
      for (const auto& a : args) command += " '" + a + "'";
      texts = {"/bin/sh", "-c", command};
    }
    return Spawn(texts, tag);
  }

  // Starts any program (texts[0], found on PATH) with the same descriptors.
  pid_t Spawn(std::vector<std::string> texts, const std::string& tag) {
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Path(tag + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Path(tag + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    tags_[pid] = tag;
    return rc == 0 ? pid : -1;
  }

  // Waits for the program's end: a guard against a hang, far above any run here.
  Exit Wait(pid_t pid) {
    Exit e;
    int raw = 0;
    for (int i = 0; i < 120000 / 5; ++i) {
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (e.status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      ADD_FAILURE() << "the station hung";
    }
    e.out = ReadFile(Path(tags_[pid] + ".out"));
    e.err = ReadFile(Path(tags_[pid] + ".err"));
    return e;
  }

  Exit Run(const std::vector<std::string>& args, const std::string& tag = "run") {
    return Wait(Start(args, tag));
  }

  // Waits until the file holds `count` lines matching `pattern` (a guard,
  // not a timing goal).
  bool WaitForLines(const std::string& file, const std::string& pattern, size_t count = 1) {
    const std::regex re(pattern);
    for (int i = 0; i < 12000; ++i) {
      size_t n = 0;
      for (const auto& line : Lines(ReadFile(file))) n += std::regex_search(line, re) ? 1 : 0;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string dir_;
  std::map<pid_t, std::string> tags_;
};

// Each unit (`unit`) has exactly one start and one result in the log.
inline void ExpectOneStartAndResultEach(const std::vector<json>& log) {
  std::map<std::string, int> starts;
  std::map<std::string, int> results;
  for (const auto& r : log) {
    if (r["event"] == "start") ++starts[r["unit"]];
    if (r["event"] == "result") ++results[r["unit"]];
  }
  for (const auto& [unit, n] : starts) {
    EXPECT_EQ(n, 1) << "started twice: " << unit;
    EXPECT_EQ(results[unit], 1) << "one result for each start: " << unit;
  }
  for (const auto& [unit, n] : results) EXPECT_EQ(n, 1) << "two results: " << unit;
}

}  // namespace station_test
