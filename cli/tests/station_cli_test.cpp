// tarnix-upgrade-cli station as a line runs it: a separate process on
// emulated units that come and go, its log, its counters, its signals, a
// SIGKILL and a restart. What a unit received is read back from its
// received=PATH file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "json_document.h"

// Starts the station program as its own process with emulated devices, then judges the run by its
// exit status, its captured output and the files it leaves. Start spawns it and remembers under
// which tag its output is kept; Wait reaps it and reads that output back into an Exit; Run does
// both in a row. Tests that must act in the middle of a run call Start, poll with WaitForLines
// until a file shows the wanted state, send a signal and then call Wait. Records and Only turn
// JSON lines into events to count and compare. The board test at the end uses a terminal in place
// of these files.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using cli_test::Firmware;
using cli_test::Lines;
using cli_test::ReadFile;
using json_document::CheckAgainstDocument;
using json_document::EventFields;
using json_document::ReadJsonDocument;
using nlohmann::json;

// Every line parsed; a line that is not JSON fails the test.
std::vector<json> Records(const std::string& text) {
  // Parsing is told not to throw, so a bad line yields a discarded value. That line counts as a
  // failure and is left out of the result, while the lines after it are still parsed and checked.
  std::vector<json> parsed;
  for (const auto& line : Lines(text)) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (!j.is_discarded()) parsed.push_back(j);
  }
  return parsed;
}

// Keeps the order of the records, so an index into the result follows the order in which they were
// written. An empty `result` means no filter on that field: Only(log, "start") works although the
// result field is looked up with a default and may be absent.
std::vector<json> Only(const std::vector<json>& records, const std::string& event,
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
  // Stays -1 until the process has been reaped. SIGKILL gives 128 + 9 = 137. A program that itself
  // exits with 130 looks the same here as one ended by SIGINT (128 + 2), so tests of SIGINT need
  // the summary as well.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  std::string LastErrLine() const {
    const auto lines = Lines(err);
    return lines.empty() ? "" : lines.back();
  }
};

// Gives each test a fresh directory, removed with everything in it afterwards, so logs and
// received files cannot carry over from one test to the next.
class StationCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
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
      // With exec the program takes the place of the shell and keeps its process id, so signals
      // and waitpid reach the program itself. Limits and ignored signals set by the prefix stay in
      // force across exec. Arguments are wrapped in single quotes, so none may contain one.
      std::string command = shellPrefix + " exec '" + std::string(TARNIX_CLI_PATH) + "'";
      for (const auto& a : args) command += " '" + a + "'";
      texts = {"/bin/sh", "-c", command};
    }
    // The pointers refer to the characters held in `texts`, which must therefore be complete
    // before this loop and unchanged until the spawn. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opening truncates, so a second run with the same tag in one test replaces the output of the
    // first. Read what is needed before reusing a tag.
    posix_spawn_file_actions_addopen(&actions, 1, Path(tag + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Path(tag + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    tags_[pid] = tag;
    return rc == 0 ? pid : -1;
  }

  // Waits for the program's end: a guard against a hang, far above any run here.
  Exit Wait(pid_t pid) {
    Exit e;
    int raw = 0;
    // 24000 rounds of 5 ms make at least 120 seconds. WNOHANG returns 0 while the process still
    // runs, so the loop ends as soon as it can be reaped.
    for (int i = 0; i < 120000 / 5; ++i) {
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On a timeout the process is killed and reaped, so it neither outlives the test nor stays a
    // zombie. The caller still gets the output so far, with status -1.
    if (e.status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      ADD_FAILURE() << "the station hung";
    }
    // Read only once the process is gone, so nothing more from it can be added to these files.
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
    // The pattern may match anywhere in a line. The whole file is read again in each round and the
    // count starts from zero, so lines are not counted twice. It gives up after 12000 rounds, at
    // least 60 seconds, and returns false without failing the test itself; callers assert on it.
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
  // Filled by Start and used by Wait to find the output files of a process.
  std::map<pid_t, std::string> tags_;
};

// Each unit (`unit`) has exactly one start and one result in the log.
void ExpectOneStartAndResultEach(const std::vector<json>& log) {
  // Each record must have an `event` field, and starts and results a `unit`, because they are read
  // without a default. The key is the unit and not the serial number: a device plugged in again
  // counts as another unit.
  std::map<std::string, int> starts;
  std::map<std::string, int> results;
  for (const auto& r : log) {
    if (r["event"] == "start") ++starts[r["unit"]];
    if (r["event"] == "result") ++results[r["unit"]];
  }
  for (const auto& [unit, n] : starts) {
    EXPECT_EQ(n, 1) << "started twice: " << unit;
    // A start without a result reads as 0 here and fails. A result without a start passes, as long
    // as there is just one for that unit.
    EXPECT_EQ(results[unit], 1) << "one result for each start: " << unit;
  }
  for (const auto& [unit, n] : results) EXPECT_EQ(n, 1) << "two results: " << unit;
}

// Two slots with three units each give the six that --max asks for, so the run ends by itself.
// Received files are named by slot and unit, from rx.1.1 to rx.2.3.
TEST_F(StationCli, EveryUnitIsWrittenOnceAndRecordedAndTheCountersFollow) {
  const Exit e =
      Run({"station", "--json", "--max", "6", "--log", Path("log"), "--metrics", Path("units.prom"),
           "--emulate=count=2,swap-ms=0,units=3,received=" + Path("rx")});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.LastErrLine(), "Station done: 6 units written: 6 complete, 0 failed.");

  const auto log = Records(ReadFile(Path("log")));
  EXPECT_EQ(Only(log, "start").size(), 6u);
  EXPECT_EQ(Only(log, "result", "complete").size(), 6u);
  ExpectOneStartAndResultEach(log);
  for (int slot = 1; slot <= 2; ++slot) {
    for (int unit = 1; unit <= 3; ++unit) {
      const std::string rx = Path("rx." + std::to_string(slot) + "." + std::to_string(unit));
      EXPECT_EQ(ReadFile(rx), Firmware()) << rx << ": the unit holds the image";
    }
  }

  // The log's records are the events on standard output, and every event
  // is as the document says.
  const auto events = Records(e.out);
  // Both sides are dumped from parsed objects, whose keys are sorted, so the comparison covers
  // content and order of records but not the order of fields in a line. The two slots may
  // interleave freely, yet the log and standard output must show the same interleaving.
  std::vector<std::string> printed;
  for (const auto& r : events) {
    if (r["event"] == "start" || r["event"] == "result") printed.push_back(r.dump());
  }
  std::vector<std::string> logged;
  for (const auto& r : log) logged.push_back(r.dump());
  EXPECT_EQ(printed, logged);
  const EventFields doc = ReadJsonDocument();
  std::set<std::string> seen;
  for (const auto& r : events) seen.insert(CheckAgainstDocument(r, doc));
  // An exact set: an event kind that never occurs fails the test just as an unexpected one does.
  EXPECT_EQ(seen, (std::set<std::string>{"station", "arrived", "start", "progress", "result",
                                         "left", "summary"}));
  EXPECT_EQ(events.back()["devices"], 6);
  for (const auto& r : Only(log, "result")) {
    EXPECT_EQ(r["blocks"], r["total_blocks"]);
    EXPECT_FALSE(r["station"].get<std::string>().empty()) << "the host's name";
    EXPECT_EQ(r["unit"], r["plugging"]) << "emulated devices give a plugging";
  }

  // Counters in the text format, replaced whole: no temporary file left.
  const std::string metrics = ReadFile(Path("units.prom"));
  // The line breaks on both sides make this a whole line: a value of 60 would not match, nor would
  // a longer name ending in the same text.
  EXPECT_NE(metrics.find("\ntarnix_station_units_complete_total 6\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\ntarnix_station_units_in_progress 0\n"), std::string::npos);
  const std::regex sample(R"(^[a-z_]+(\{reason="[a-z-]+"\})? -?[0-9.e+]+$)");
  for (const auto& line : Lines(metrics)) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, sample)) << line;
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// GOOD completes and BAD stops after 39 of 652 blocks, which makes the two units of --max. OTHER
// sits at location `far`, which `emu-?` does not match. Standard output must hold just the two
// result lines; the messages about plugging in and upgrading go to standard error.
TEST_F(StationCli, PlainLinesTellEveryEventAndEachResultGoesToStandardOutput) {
  const Exit e = Run({"station", "--max", "2",
                      "--emulate=serial=GOOD;serial=BAD,drop=@40+;serial=OTHER,location=far",
                      "--port", "emu-?"});
  EXPECT_EQ(e.status, 1) << "not every unit complete";
  EXPECT_EQ(e.LastErrLine(), "Station done: 2 units written: 1 complete, 1 failed.");
  const auto out = Lines(e.out);
  ASSERT_EQ(out.size(), 2u) << e.out;
  const std::regex start(R"(^\d{4}-\d\d-\d\dT[0-9:.]+Z (complete|failed) emu:\d+ )" +
                         cli_test::VendorHex() + ":0023 ");
  for (const auto& line : out) EXPECT_TRUE(std::regex_search(line, start)) << line;
  EXPECT_NE(e.out.find(" failed "), std::string::npos);
  EXPECT_NE(e.out.find("serial=BAD location=emu-2 blocks=39/652"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find("reason=no-answer"), std::string::npos);
  EXPECT_EQ(e.out.find("OTHER"), std::string::npos) << "--port leaves it out";
  for (const char* event :
       {"[GOOD]: plugged in", "[GOOD]: upgrading", "[GOOD]: Update is complete.",
        "[BAD]: Failed to update. (block 39 of 652"}) {
    EXPECT_NE(e.err.find(event), std::string::npos) << event << "\n" << e.err;
  }
  EXPECT_EQ(e.err.find("progress"), std::string::npos) << "no progress lines at a station";
}

// The same serial number gives two results here, first device-gone and then complete, with
// different `unit` values. The received file must hold the full image from the second attempt.
TEST_F(StationCli, AUnitIsDoneUntilItIsTakenOutAndAFailedOnePluggedInAgainIsWrittenAgain) {
  // Taken out at report 100 and back 300 ms later: a new plugging.
  const Exit e = Run({"station", "--max", "2", "--log", Path("log"),
                      "--emulate=serial=F,unplug=@100,replug-ms=300,received=" + Path("rx")});
  EXPECT_EQ(e.status, 1) << e.err;
  const auto log = Records(ReadFile(Path("log")));
  const auto results = Only(log, "result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["reason"], "device-gone");
  EXPECT_EQ(results[1]["result"], "complete");
  EXPECT_NE(results[0]["unit"], results[1]["unit"]);
  EXPECT_EQ(ReadFile(Path("rx")), Firmware());
  ExpectOneStartAndResultEach(log);

  // One that fails and stays plugged in is left alone until stopped.
  const pid_t pid = Start({"station", "--log", Path("log2"), "--emulate=serial=S,drop=@40+"}, "s");
  ASSERT_TRUE(WaitForLines(Path("log2"), R"("event":"result")"));
  // Leaves time for an unwanted second attempt to show up in the log; without the pause, the count
  // of one start below would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  const Exit stopped = Wait(pid);
  // A stop while idle gives 0 even though a unit failed, whereas the run above, which reached
  // --max with a failure, gives 1.
  EXPECT_EQ(stopped.status, 0) << "stopped with nothing in flight";
  EXPECT_EQ(Only(Records(ReadFile(Path("log2"))), "start").size(), 1u);
  EXPECT_EQ(stopped.LastErrLine(), "Station stopped: 1 unit written: 0 complete, 1 failed.");
}

TEST_F(StationCli, SignalsStopAfterTheReportInFlightAndEveryResultIsRecorded) {
  // All three signals must give 130, not 128 plus their own number, which would be 143 for SIGTERM
  // and 129 for SIGHUP. LATE would appear only after 60 seconds, so it adds no result and shows
  // that the stop does not wait for it.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A log of its own for each signal, since the station adds to an existing log and earlier
    // results would be counted again.
    const std::string log = Path("log" + std::to_string(signal));
    const pid_t pid = Start({"station", "--json", "--log", log,
                             "--emulate=count=2,latency=3;serial=LATE,appear-ms=60000"},
                            "sig");
    // A first digit from 1 to 9 means progress beyond 0 percent, so the signal arrives during a
    // write and not before it.
    ASSERT_TRUE(WaitForLines(Path("sig.out"), R"("percent":[1-9])", 2));
    kill(pid, signal);
    const Exit e = Wait(pid);
    EXPECT_EQ(e.status, 130) << signal << "\n" << e.err;
    const auto results = Only(Records(ReadFile(log)), "result");
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) EXPECT_EQ(r["reason"], "interrupted");
    const auto summary = Only(Records(e.out), "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["exit_status"], 130);
    EXPECT_EQ(summary[0]["reason"], "interrupted");
  }
}

TEST_F(StationCli, AKillLosesNoRecordAndARestartWritesNoUnitThatStayedPluggedInTwice) {
  // plug=TEXT stands for units that stay plugged in while the station is
  // killed and started again: KEPT is being written when the kill comes,
  // DONE has its result.
  const std::string units = "--emulate=plug=kept,serial=KEPT,latency=4,received=" + Path("rx") +
                            ";plug=done,serial=DONE,received=" + Path("rx");
  const pid_t first = Start({"station", "--log", Path("log"), units}, "first");
  // Both waits are needed before the kill: DONE's result must be out and KEPT's start recorded,
  // which gives the three records expected below. KEPT's latency keeps it in progress meanwhile.
  ASSERT_TRUE(WaitForLines(Path("first.out"), " complete .* serial=DONE "));
  ASSERT_TRUE(WaitForLines(Path("log"), R"("event":"start".*"serial":"KEPT")"));
  // SIGKILL cannot be caught, so the program gets no chance to write anything at its end. What the
  // log holds now had been written before.
  kill(first, SIGKILL);
  EXPECT_EQ(Wait(first).status, 128 + SIGKILL);
  const std::string reported = ReadFile(Path("first.out"));
  const std::string before = ReadFile(Path("log"));
  EXPECT_EQ(Records(before).size(), 3u) << "two starts, DONE's result: " << before;

  const pid_t second = Start({"station", "--json", "--log", Path("log"), units}, "second");
  // Two arrivals show that the second station has seen both units, so the stop comes after it had
  // the chance to write them again.
  ASSERT_TRUE(WaitForLines(Path("second.out"), R"("event":"arrived")", 2));
  kill(second, SIGTERM);
  const Exit e = Wait(second);
  EXPECT_EQ(e.status, 0) << e.err;
  const std::string after = ReadFile(Path("log"));
  EXPECT_EQ(after.substr(0, before.size()), before) << "what was recorded stays";
  const auto log = Records(after);
  ExpectOneStartAndResultEach(log);
  // The second station closes KEPT's open start with a result of its own, and `started` ties it to
  // the time of that start. The comparison takes the first start in the log, so KEPT must have
  // been started before DONE.
  const auto unknown = Only(log, "result", "unknown");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0]["serial"], "KEPT");
  EXPECT_EQ(unknown[0]["reason"], "station-stopped");
  EXPECT_EQ(unknown[0]["started"], Only(log, "start")[0]["time"]);
  EXPECT_EQ(Only(log, "start").size(), 2u) << "no unit written again";
  EXPECT_FALSE(fs::exists(Path("rx.1"))) << "KEPT got no header from the second station";
  EXPECT_FALSE(fs::exists(Path("rx.2")));
  for (const auto& r : Only(Records(e.out), "arrived")) EXPECT_TRUE(r.contains("done")) << r;
  const EventFields doc = ReadJsonDocument();
  for (const auto& r : Records(e.out)) CheckAgainstDocument(r, doc);
  EXPECT_EQ(Only(Records(e.out), "result", "unknown").size(), 1u) << "reported as it is recorded";
  // Every result reported before the kill is in the log.
  std::set<std::string> recorded;
  for (const auto& r : Only(Records(before), "result")) recorded.insert(r["serial"]);
  ASSERT_FALSE(Lines(reported).empty());
  // Checks that a reported result was recorded first: each serial number printed before the kill
  // must be among the results in the log as it stood right after the kill.
  for (const auto& line : Lines(reported)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(" serial=(\\S*) "))) << line;
    EXPECT_TRUE(recorded.count(m[1])) << line;
  }
}

// The first run puts A into the log as complete. In the second, A and the unit with an empty
// serial number are refused and B is written, so refusals do not use up --max 1 and do not change
// the exit status of 0.
TEST_F(StationCli, OncePerSerialRefusesWhatTheLogHoldsAndRecordsTheRefusal) {
  ASSERT_EQ(Run({"station", "--max", "1", "--log", Path("log"), "--emulate=serial=A"}).status, 0);
  const Exit e = Run({"station", "--json", "--once-per-serial", "--max", "1", "--log", Path("log"),
                      "--emulate=serial=A,received=" + Path("rx") + ";serial=;serial=B"},
                     "again");
  EXPECT_EQ(e.status, 0) << e.err;
  const auto log = Records(ReadFile(Path("log")));
  const auto refused = Only(log, "result", "refused");
  ASSERT_EQ(refused.size(), 2u);
  std::set<std::string> reasons;
  for (const auto& r : refused) reasons.insert(r["reason"]);
  EXPECT_EQ(reasons, (std::set<std::string>{"already-complete", "no-serial"}));
  EXPECT_FALSE(fs::exists(Path("rx.1"))) << "A was not written a second time";
  EXPECT_EQ(Only(log, "result", "complete").size(), 2u) << "A before, B now";
  EXPECT_NE(e.err.find("[A]: refused (serial number A is written complete already)"),
            std::string::npos)
      << e.err;
  const EventFields doc = ReadJsonDocument();
  for (const auto& r : Records(e.out)) CheckAgainstDocument(r, doc);
  EXPECT_EQ(Only(Records(e.out), "result", "refused").size(), 2u);
}

TEST_F(StationCli, ALogThatCannotBeWrittenStopsTheStationBeforeTheNextUnitAndIsMendedLater) {
  // The file may grow to 1024 bytes (ulimit -f counts 512-byte blocks) and
  // holds 1000: the first start record does not fit.
  {
    std::ofstream f(Path("log"));
    // 999 characters and a line break make 1000 bytes, which leaves 24 before the limit of 2 * 512
    // = 1024.
    f << std::string(999, 'x') << "\n";
  }
  const std::string units = "--emulate=serial=U,received=" + Path("rx");
  // With SIGXFSZ ignored, a write beyond the limit fails with an error the program can report; by
  // default the signal would end it. The limit applies to each file the process writes, so its
  // captured output must also stay within 1024 bytes.
  const pid_t pid = Start({"station", "--json", "--log", Path("log"), units}, "full",
                          "trap '' XFSZ; ulimit -f 2;");
  const Exit e = Wait(pid);
  EXPECT_EQ(e.status, 74) << e.err;
  EXPECT_NE(e.LastErrLine().find("Station stopped: the log cannot be written"), std::string::npos)
      << e.LastErrLine();
  EXPECT_FALSE(fs::exists(Path("rx"))) << "not touched";
  EXPECT_TRUE(Only(Records(e.out), "start").empty()) << "no start reported that is not recorded";
  EXPECT_EQ(Only(Records(e.out), "summary")[0]["reason"], "log-failed");
  const std::string torn = ReadFile(Path("log"));
  ASSERT_EQ(torn.size(), 1024u) << "a record cut off at the limit";

  // The next start passes over the cut-off line, ends it and goes on.
  const Exit next = Run({"station", "--max", "1", "--log", Path("log"), units}, "next");
  EXPECT_EQ(next.status, 0) << next.err;
  // The two lines are the filler and the 24 bytes of the cut-off record.
  EXPECT_NE(next.err.find("2 of the 2 lines of " + Path("log") + " are not records"),
            std::string::npos)
      << next.err;
  const std::string mended = ReadFile(Path("log"));
  // Index 1024 is the first byte added by the second run. It has to be a line break, or the next
  // record would be joined to the cut-off one; parsing therefore begins one byte further on.
  EXPECT_EQ(mended[torn.size()], '\n');
  const auto records = Records(mended.substr(torn.size() + 1));
  EXPECT_EQ(Only(records, "result", "complete").size(), 1u);
  EXPECT_EQ(ReadFile(Path("rx")), Firmware());

  // One that cannot be opened stops it before anything.
  fs::create_directory(Path("dir"));
  // A directory cannot be opened for writing. The status is 74 as for the full log, but the
  // message says the station was not started rather than stopped.
  const Exit refused = Run({"station", "--log", Path("dir"), "--emulate"}, "dir");
  EXPECT_EQ(refused.status, 74);
  EXPECT_NE(refused.LastErrLine().find("Station not started: the log cannot be used"),
            std::string::npos)
      << refused.LastErrLine();
}

// Each case pairs a command line with a part of the message it must give on standard error; the
// exit status is 64 throughout. The runs share one tag, so each replaces the output of the one
// before.
TEST_F(StationCli, OptionsThatDoNotGoWithTheCommandAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"station", "--once-per-serial"}, "--once-per-serial needs --log"},
      {{"station", "--all"}, "station takes no --device"},
      {{"station", "--device", "/dev/hidraw0"}, "station takes no --device"},
      {{"upgrade", "--log", "x"}, "go with station"},
      {{"list", "--max", "3"}, "go with station"},
      {{"station", "--max", "0"}, "--max takes a whole number"},
      {{"station", "--emulate=units=3"}, "stay-ms and units belong to a slot"},
  };
  for (const Case& c : cases) {
    const Exit e = Run(c.args);
    EXPECT_EQ(e.status, 64) << c.args.back();
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
  }
}

// Needs no directory, so it stands outside the fixture. Two slots with two units each make the
// four of --max, on a terminal 70 columns wide.
TEST(StationTerminal, ABoardOfCountsLastResultsAndOneRowPerSlotWithinTheWidth) {
  int status = -1;
  const std::string drawn = cli_test::RunOnTerminal(
      {"station", "--max", "4", "--emulate=count=2,swap-ms=0,units=2,latency=1"}, "xterm", 70,
      status);
  EXPECT_EQ(status, 0);
  // Cursor and colour sequences and carriage returns become line breaks, so each stretch of text
  // drawn in one go is a line that can be measured and searched by itself.
  const std::string plain = std::regex_replace(
      std::regex_replace(drawn, std::regex("\033\\[[0-9]*[A-Za-z]"), "\n"), std::regex("\r"), "\n");
  // The board is drawn many times and its parts come in different pieces, so each flag records
  // whether its part was seen at least once.
  bool counts = false;
  bool slot = false;
  bool last = false;
  for (const auto& piece : Lines(plain)) {
    // Strictly below 70, so the last column stays free. The size is in bytes, which equals columns
    // only while the text is plain ASCII.
    EXPECT_LT(piece.size(), 70u) << piece;
    counts = counts ||
             piece.find(": 4 complete, 0 failed, 0 refused; 0 in progress") != std::string::npos;
    slot = slot || piece.find("EMU0002-2 [#") != std::string::npos;
    last = last || std::regex_search(piece, std::regex(R"(^\d\d:\d\d:\d\d EMU000\d-\d complete)"));
  }
  EXPECT_TRUE(counts) << plain;
  EXPECT_TRUE(slot) << "a slot's row with its bar";
  EXPECT_TRUE(last) << "the last results";
  EXPECT_NE(drawn.find("Station done: 4 units written: 4 complete, 0 failed."), std::string::npos);
}

}  // namespace
