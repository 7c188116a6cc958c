// The station's log against what the disk and the file around it do: a disk
// that fills while units are written, a file-size limit, the log deleted or
// renamed under the station, and a restart on a log that such faults, or a
// damaged disk, left behind. The station stops (74) before the next unit, a
// record is in the log whole or not at all, and the next start keeps every
// whole record and names every line it cannot take for what it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "station_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Firmware;
using cli_test::Lines;
using cli_test::ReadFile;
using nlohmann::json;
using station_test::ExpectOneStartAndResultEach;
using station_test::Only;
using station_test::Records;
using Exit = station_test::Exit;

class StationLog : public station_test::StationCli {
 protected:
  void TearDown() override {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    StationCli::TearDown();
  }

  // A tmpfs of `kib` KiB of its own, mounted in a mount namespace that this
  // test's user may make (no root needed); the folder, as the test and the
  // station reach it, through the namespace's holder process. Empty when
  // the system allows no such namespace.
  std::string SmallDisk(int kib) {
    if (access("/usr/bin/unshare", X_OK) != 0) return "";
    fs::create_directory(Path("mnt"));
    holder_ = Spawn({"/usr/bin/unshare", "-Urm", "sh", "-c",
                     "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs '" + Path("mnt") +
                         "' && : >'" + Path("mounted") + "' && exec sleep 600"},
                    "holder");
    while (holder_ > 0 && !fs::exists(Path("mounted"))) {
      if (waitpid(holder_, nullptr, WNOHANG) == holder_) {
        holder_ = -1;  // the namespace or the mount was refused
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "/proc/" + std::to_string(holder_) + "/root" + Path("mnt");
  }

  // A file of `pages` pages of 4 KiB (tmpfs gives space by the page).
  static void Fill(const std::string& path, size_t pages) {
    std::ofstream(path, std::ios::binary) << std::string(pages * 4096, 'f');
  }

  // A shorter image than the built-in one (256 blocks), so that many units
  // are quick.
  std::string SmallImage() {
    const std::string path = Path("image.bin");
    std::ofstream(path, std::ios::binary) << Firmware().substr(0, 8192);
    return path;
  }

  pid_t holder_ = -1;
};

// The units of the full-disk case: each answers on frames of its own
// length (2 to 13 ms), so that their results come one after another.
std::string StaggeredUnits(const std::string& received) {
  std::string units = "--emulate=";
  for (int frame = 2; frame <= 13; ++frame) {
    if (frame > 2) units += ";";
    units += "frame=" + std::to_string(frame) + ",serial=F" + std::to_string(frame);
    if (!received.empty()) units += ",received=" + received;
  }
  return units;
}

size_t LongestLine(const std::string& text, const std::string& event) {
  size_t longest = 0;
  for (const auto& line : Lines(text)) {
    if (line.find("\"event\":\"" + event + "\"") != std::string::npos) {
      longest = std::max(longest, line.size());
    }
  }
  return longest;
}

TEST_F(StationLog, AFullDiskLosesNoReportedResultAndTheRestartFindsEveryRecordWhole) {
  const std::string image = SmallImage();
  // The same station on a roomy disk first: how long its records are.
  const Exit sized = Run({"station", "--max", "12", "--image", image, "--log", Path("sized.jsonl"),
                          StaggeredUnits("")},
                         "sized");
  ASSERT_EQ(sized.status, 0) << sized.err;
  const std::string sizedLog = ReadFile(Path("sized.jsonl"));
  const size_t start = LongestLine(sizedLog, "start") + 4;  // a longer path or serial
  const size_t result = LongestLine(sizedLog, "result");
  ASSERT_GT(result, 0u);

  const std::string disk = SmallDisk(64);
  if (disk.empty()) GTEST_SKIP() << "no mount namespace for a small disk here";
  // Room for the 12 starts and half a result, to the page: a result finds
  // the disk full, whichever unit it is of.
  const size_t room = (12 * start + result / 2 + 4095) / 4096;
  ASSERT_LT(room * 4096, 12 * (start + result)) << "the disk fills before the last result";
  Fill(disk + "/filler", 16 - room);

  const std::string log = disk + "/units.jsonl";
  const pid_t pid = Start({"station", "--json", "--max", "12", "--image", image, "--log", log,
                           StaggeredUnits("")},
                          "full");
  // Space is given back as soon as the station says it cannot write.
  ASSERT_TRUE(WaitForLines(Path("full.err"), "the log cannot be written"));
  fs::remove(disk + "/filler");
  const Exit e = Wait(pid);
  EXPECT_EQ(e.status, 74) << e.err;
  EXPECT_EQ(e.LastErrLine(), "Station stopped: the log cannot be written (" + log +
                                 ": No space left on device). 12 units written: 12 complete, "
                                 "0 failed.");
  EXPECT_NE(e.err.find("no further unit is touched"), std::string::npos) << e.err;

  // Every result reported is in the log, whole, each on a line of its own:
  // the one the full disk refused was held and written once there was room.
  const std::string text = ReadFile(log);
  const auto records = Records(text);
  EXPECT_EQ(Lines(text).size(), records.size());
  ExpectOneStartAndResultEach(records);
  std::set<std::string> reported;
  for (const auto& r : Only(Records(e.out), "result")) reported.insert(r.dump());
  std::set<std::string> logged;
  for (const auto& r : Only(records, "result")) logged.insert(r.dump());
  EXPECT_EQ(reported.size(), 12u);
  EXPECT_EQ(logged, reported);

  // The restart takes every serial as written complete: none is written
  // again, none is unknown, and no line is passed over.
  const pid_t again = Start({"station", "--json", "--once-per-serial", "--image", image, "--log",
                             log, StaggeredUnits(Path("rx"))},
                            "again");
  ASSERT_TRUE(WaitForLines(Path("again.out"), R"("event":"result")", 12));
  kill(again, SIGTERM);
  const Exit restarted = Wait(again);
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_EQ(Only(Records(restarted.out), "result", "refused").size(), 12u);
  EXPECT_EQ(restarted.err.find("passed over"), std::string::npos) << restarted.err;
  for (int unit = 1; unit <= 12; ++unit) {
    EXPECT_FALSE(fs::exists(Path("rx." + std::to_string(unit)))) << unit << " written again";
  }
}

TEST_F(StationLog, AFileSizeLimitStops74BeforeTheNextUnitAndLeavesNoPieceOfTheRecord) {
  // The file may grow to 1024 bytes (ulimit -f counts 512-byte blocks) and
  // holds 1000: the first start record does not fit. The program itself
  // takes the limit as an error, not as the signal that would kill it.
  const std::string filled = std::string(999, 'x') + "\n";
  std::ofstream(Path("log")) << filled;
  const std::string units = "--emulate=serial=U,received=" + Path("rx");
  const pid_t pid = Start({"station", "--json", "--log", Path("log"), units}, "full",
                          "ulimit -f 2;");
  const Exit e = Wait(pid);
  EXPECT_EQ(e.status, 74) << e.err;
  EXPECT_EQ(e.LastErrLine(), "Station stopped: the log cannot be written (" + Path("log") +
                                 ": File too large). 0 units written: 0 complete, 0 failed.");
  EXPECT_FALSE(fs::exists(Path("rx"))) << "not touched";
  EXPECT_TRUE(Only(Records(e.out), "start").empty()) << "no start reported that is not recorded";
  const auto summary = Only(Records(e.out), "summary");
  EXPECT_TRUE(summary.size() == 1 && summary[0]["reason"] == "log-failed") << e.out;
  EXPECT_EQ(ReadFile(Path("log")), filled) << "the piece that fit is taken out again";

  // The next start finds no cut record, only the line that never was one.
  const Exit next = Run({"station", "--max", "1", "--log", Path("log"), units}, "next");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("1 of the 1 lines of " + Path("log") + " are not records"),
            std::string::npos)
      << next.err;
  EXPECT_EQ(next.err.find("cut off"), std::string::npos) << next.err;
  const std::string after = ReadFile(Path("log"));
  EXPECT_EQ(Only(Records(after.substr(filled.size())), "result", "complete").size(), 1u);
  EXPECT_EQ(ReadFile(Path("rx")), Firmware());

  // One that cannot be opened stops it before anything.
  fs::create_directory(Path("dir"));
  const Exit refused = Run({"station", "--log", Path("dir"), "--emulate"}, "dir");
  EXPECT_EQ(refused.status, 74);
  EXPECT_NE(refused.LastErrLine().find("Station not started: the log cannot be used"),
            std::string::npos)
      << refused.LastErrLine();
}

TEST_F(StationLog, ALogDeletedOrRenamedUnderTheStationStopsItBeforeTheNextRecord) {
  struct Case {
    const char* what;
    void (*change)(const std::string& log);
  } cases[] = {
      {"deleted", [](const std::string& log) { fs::remove(log); }},
      {"renamed", [](const std::string& log) { fs::rename(log, log + ".1"); }},
  };
  for (const Case& c : cases) {
    const std::string log = Path(std::string("log-") + c.what);
    // 653 exchanges of 4 ms: the log is changed while the unit is written.
    const pid_t pid = Start({"station", "--log", log, "--emulate=serial=R,latency=4"}, c.what);
    ASSERT_TRUE(WaitForLines(log, R"("event":"start")"));
    const std::string started = ReadFile(log);
    c.change(log);
    const Exit e = Wait(pid);
    EXPECT_EQ(e.status, 74) << c.what << "\n" << e.err;
    EXPECT_EQ(e.LastErrLine(),
              "Station stopped: the log cannot be written (" + log +
                  ": deleted or renamed while open (the path no longer names the file opened)); "
                  "1 result is not in it. 1 unit written: 1 complete, 0 failed.")
        << c.what;
    EXPECT_NE(e.out.find(" complete emu:1 "), std::string::npos) << "the result is reported";
    if (fs::exists(log + ".1")) {
      EXPECT_EQ(ReadFile(log + ".1"), started) << "nothing more went into the renamed file";
    }
    EXPECT_FALSE(fs::exists(log)) << c.what << ": no new file made on the path";
  }
}

// Lines a log may hold after the faults the station has met, one each, as
// they came about: a result cut off by a full disk and the next unit's
// result appended to its line (as stations did before a failed write was
// taken out again), a line that is no record, and a record cut off at the
// end by a power cut.
TEST_F(StationLog, ARestartKeepsEveryWholeRecordAndNamesWhatIsCut) {
  auto record = [](const std::string& event, const std::string& unit, const std::string& more) {
    return R"({"format":1,"time":"2026-01-31T12:00:00.000Z","event":")" + event +
           R"(","path":"emu:9","serial":")" + unit + R"(","unit":")" + unit +
           R"(","plugging":")" + unit + R"(",)" + more + "}";
  };
  const std::string cutResult = record("result", "A", R"("result":"complete")").substr(0, 80);
  std::ofstream(Path("log")) << record("start", "A", R"("image_size":5)") << "\n"
                             << record("start", "B", R"("image_size":5)") << "\n"
                             << cutResult << record("result", "B", R"("result":"complete")")
                             << "\n"
                             << "not a record\n"
                             << record("start", "C", R"("image_size":5)").substr(0, 70);
  const pid_t pid = Start({"station", "--json", "--log", Path("log"), "--emulate=none"}, "again");
  ASSERT_TRUE(WaitForLines(Path("again.out"), R"("event":"station")"));
  kill(pid, SIGTERM);
  const Exit e = Wait(pid);
  EXPECT_EQ(e.status, 0) << e.err;
  const auto unknown = Only(Records(e.out), "result", "unknown");
  ASSERT_EQ(unknown.size(), 1u) << "A's result was cut; B's is whole: " << e.out;
  EXPECT_EQ(unknown[0]["serial"], "A");
  EXPECT_EQ(unknown[0]["detail"],
            "the log holds this unit's start and no result: the station stopped while it was "
            "writing the unit (killed, or the power failed), or could not write the result to "
            "the log; whether the unit holds the image is not known");
  EXPECT_NE(e.err.find("2 of the 5 lines of " + Path("log") +
                       " hold a record cut off while it was written"),
            std::string::npos)
      << e.err;
  EXPECT_NE(e.err.find("1 of the 5 lines of " + Path("log") + " are not records"),
            std::string::npos)
      << e.err;
  EXPECT_NE(e.err.find("emu:9 [A]: unknown: the log holds its start and no result"),
            std::string::npos)
      << e.err;
}

// True when `text` is well-formed UTF-8 with no control character but the
// newline: nothing in it can move a terminal's cursor or start an escape.
::testing::AssertionResult PrintableLines(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      return ::testing::AssertionFailure() << "ill-formed UTF-8 at byte " << i;
    }
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return ::testing::AssertionFailure() << "ill-formed at " << i;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) {
      return ::testing::AssertionFailure() << "control character " << std::hex << uint32_t{cp}
                                           << " at byte " << std::dec << i;
    }
    i += length;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(StationLog, TextsFromADamagedLogReachNoRecordNorTerminalUncleaned) {
  // Starts without a result whose texts a damaged disk or another program
  // spoiled: ill-formed UTF-8, NUL, ESC sequences, C1 controls encoded and
  // alone.
  const std::string damaged[] = {
      "ill\xC3\x28" "formed\xFF",
      R"(nul\u0000byte)",
      R"(\u001b[2J\u001b]0;title\u0007)",
      "c1\xC2\x9B" "31m\xC2\x85",
      "c1 alone\x9B" "31m",
  };
  std::ofstream log(Path("log"), std::ios::binary);
  int n = 0;
  for (const std::string& text : damaged) {
    const std::string unit = "u" + std::to_string(++n);
    log << R"({"format":1,"time":")" << text << R"(","event":"start","path":")" << text
        << R"(","vendor_id":")" << text << R"(","serial":")" << text << R"(","product_name":")"
        << text << R"(","location":")" << text << R"(","image_size":5,"image_sha256":")" << text
        << R"(","unit":")" << unit << text << R"(","plugging":")" << text << "\"}\n";
  }
  log.close();

  // Told on the terminal's lines (plain), and recorded.
  const pid_t pid = Start({"station", "--log", Path("log"), "--emulate=none"}, "plain");
  ASSERT_TRUE(WaitForLines(Path("plain.out"), " unknown ", 5));
  kill(pid, SIGTERM);
  const Exit e = Wait(pid);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_TRUE(PrintableLines(e.out));
  EXPECT_TRUE(PrintableLines(e.err));
  // The damaged starts stay as they are; the records written are whole JSON.
  std::string written;
  for (const auto& line : Lines(ReadFile(Path("log")))) {
    if (line.find(R"("event":"result")") != std::string::npos) written += line + "\n";
  }
  const auto unknown = Only(Records(written), "result", "unknown");
  ASSERT_EQ(unknown.size(), 5u);
  for (const auto& r : unknown) {
    for (const auto& [name, value] : r.items()) {
      if (!value.is_string() || name == "unit") continue;
      EXPECT_TRUE(PrintableLines(value.get<std::string>())) << name << " " << r.dump();
    }
  }

  // Each unknown result pairs with its start: the next start finds none
  // left, and its JSON lines are clean too.
  const pid_t next = Start({"station", "--json", "--log", Path("log"), "--emulate=none"}, "json");
  ASSERT_TRUE(WaitForLines(Path("json.out"), R"("event":"station")"));
  kill(next, SIGTERM);
  const Exit again = Wait(next);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Only(Records(again.out), "result").empty()) << again.out;
  EXPECT_TRUE(PrintableLines(again.out));
}

}  // namespace
