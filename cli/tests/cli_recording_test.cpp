// Recording an upgrade and replaying it through the command line
// (--record, --emulate=replay=FILE): a recorded run replays to the outcome
// it had, the replay says where a run parts from its recording, and every
// recording in tests/recordings/ (made on the real kernel stacks in the VM
// stage) replays here, without the VM, to the outcome it recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

std::vector<json> RecordingLines(const std::string& path) {
  std::vector<json> lines;
  for (const auto& line : Lines(ReadFile(path))) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << path << ": " << line;
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

std::vector<json> Events(const std::vector<json>& lines, const std::string& name) {
  std::vector<json> found;
  for (const auto& l : lines) {
    if (l.value("event", "") == name) found.push_back(l);
  }
  return found;
}

// The image a recording's data reports carried, `image_size` bytes long
// (blocks a failed run never sent stay zero): the image to replay it with,
// whatever firmware this build carries.
std::string ImageOf(const std::vector<json>& lines) {
  const auto headers = Events(lines, "header");
  if (headers.empty()) return {};
  std::string image(headers[0]["image_size"].get<size_t>(), '\0');
  for (const auto& r : Events(lines, "report")) {
    const std::string hex = r["bytes"];
    if (r["dir"] != "out" || hex.substr(0, 2) != "28") continue;
    const size_t at = std::stoul(hex.substr(2, 4), nullptr, 16) * 32;
    for (size_t i = 0; i < 32 && at + i < image.size(); ++i) {
      image[at + i] = static_cast<char>(std::stoul(hex.substr(8 + 2 * i, 2), nullptr, 16));
    }
  }
  return image;
}

class Recordings : public Cli {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A replay of `recording` with --json; the received image goes to Received().
  Result Replay(const std::string& recording, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"upgrade", "--json",
                                     "--emulate=replay=" + recording + ",received=" + Received()};
    args.insert(args.end(), more.begin(), more.end());
    std::remove(Received().c_str());
    return Run(args);
  }
};

// What the recorded run ended with is what its replay ends with: the same
// exit status, last line, reason and block, and no divergence.
void ExpectSameOutcome(const Result& replayed, const json& recorded) {
  const std::string result = recorded["result"];
  EXPECT_EQ(replayed.status, result == "complete" ? 0 : 1) << replayed.err;
  EXPECT_EQ(replayed.lastErrLine(), recorded["message"].get<std::string>());
  const auto results = replayed.events("result");
  ASSERT_EQ(results.size(), 1u) << replayed.out;
  for (const char* field : {"result", "reason", "block", "attempts", "system_error"}) {
    EXPECT_EQ(results[0].value(field, json()), recorded.value(field, json())) << field;
  }
  const auto replays = replayed.events("replay");
  ASSERT_EQ(replays.size(), 1u) << replayed.out;
  EXPECT_EQ(replays[0]["divergences"], 0) << replays[0].dump();
  EXPECT_EQ(replays[0]["unreached"], 0) << replays[0].dump();
  EXPECT_NE(replayed.err.find("no divergence"), std::string::npos) << replayed.err;
}

TEST_F(Recordings, ARecordedRunReplaysToItsOutcome) {
  struct Case {
    const char* what;
    std::string emulate;
    int status;
  };
  const Case cases[] = {
      {"clean", "serial=R1", 0},
      {"late and repeated answers", "serial=R1,late=@5,late-ms=150,dup=@9,garbage=@12", 0},
      {"a dead device", "serial=R1,drop=@7+", 1},
      {"an unplug", "serial=R1,unplug=@40", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Path("rec.jsonl");
    const Result recorded = Run({"upgrade", "--json", "--record", file, "--emulate=" + c.emulate});
    ASSERT_EQ(recorded.status, c.status) << recorded.err;
    const auto lines = RecordingLines(file);
    ASSERT_GE(lines.size(), 3u);
    const json& header = lines.front();
    const auto start = recorded.events("start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(header["event"], "header");
    EXPECT_EQ(header["format"], 1);
    EXPECT_EQ(header["serial"], "R1");
    EXPECT_EQ(header["vendor_id"], VendorHex());
    EXPECT_EQ(header["build_vendor_id"], VendorHex());
    EXPECT_EQ(header["image_size"], start[0]["image_size"]);
    EXPECT_EQ(header["image_sha256"], start[0]["image_sha256"]);
    EXPECT_EQ(header["redacted"], false);
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["incomplete"], false);
    EXPECT_EQ(lines.back()["dropped"], 0);
    const auto outcome = Events(lines, "result");
    ASSERT_EQ(outcome.size(), 1u);
    const auto said = recorded.events("recording");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["complete"], true);
    EXPECT_EQ(said[0]["reports"].get<size_t>(), Events(lines, "report").size());

    const Result replayed = Replay(file);
    ExpectSameOutcome(replayed, outcome[0]);
    if (c.status == 0) {
      EXPECT_TRUE(SameBytes(ReadFile(Received()), Firmware()));
    }
  }
}

// A recording made by a build for another vendor ID replays in this one:
// the family's device it recorded (its vendor ID the one its build served)
// is this build's family device. A device of another vendor ID than its
// build served stays what it was, and is not this build's to write.
TEST_F(Recordings, ARecordingOfABuildForAnotherVendorReplaysHere) {
  const std::string file = Path("rec.jsonl");
  ASSERT_EQ(Run({"upgrade", "--record", file, "--emulate=serial=V1"}).status, 0);
  const std::string recorded = ReadFile(file);
  const std::string ids =
      "\"build_vendor_id\":\"" + VendorHex() + "\",\"vendor_id\":\"" + VendorHex() + "\"";
  ASSERT_NE(recorded.find(ids), std::string::npos) << recorded.substr(0, 400);
  char other[8];  // a vendor ID that is not this build's
  std::snprintf(other, sizeof other, "%04x", static_cast<unsigned>(TARNIX_VENDOR_ID) % 0xFFFF + 1);
  const auto madeFor = [&](const std::string& buildVendor, const std::string& vendor) {
    std::string text = recorded;
    text.replace(text.find(ids), ids.size(),
                 "\"build_vendor_id\":\"" + buildVendor + "\",\"vendor_id\":\"" + vendor + "\"");
    const std::string path = Path("made-for-" + buildVendor + "-" + vendor + ".jsonl");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const auto outcome = Events(RecordingLines(file), "result");
  ASSERT_EQ(outcome.size(), 1u);
  const Result family = Replay(madeFor(other, other));
  ExpectSameOutcome(family, outcome[0]);
  EXPECT_TRUE(SameBytes(ReadFile(Received()), Firmware()));

  const Result foreign = Replay(madeFor(VendorHex(), other));
  EXPECT_EQ(foreign.status, 2) << foreign.err;
  EXPECT_EQ(foreign.lastErrLine(), "Devices not connected.");
}

// The station records each unit in a file of its own in the --record
// folder, named by its start time and serial number: a complete recording of
// that one device (its header, its result, its end line) that replays alone,
// with the station's image, to the outcome the unit had; a failed unit
// included.
TEST_F(Recordings, AStationRecordsEachUnitInItsOwnFile) {
  const std::string dir = Path("units/of/the/day");  // made as it is missing
  const Result station = Run({"station", "--json", "--max", "3", "--image", TARNIX_FIRMWARE_PATH,
                              "--record", dir,
                              "--emulate=serial=S/1,swap-ms=0,units=2;"
                              "serial=T,swap-ms=0,units=1,drop=@7+"});
  ASSERT_EQ(station.status, 1) << station.err;  // one of the three failed
  std::map<std::string, std::string> bySerial;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    names.push_back(name);
    const auto lines = RecordingLines(entry.path().string());
    const auto headers = Events(lines, "header");
    const auto outcomes = Events(lines, "result");
    ASSERT_EQ(headers.size(), 1u) << name;
    ASSERT_EQ(outcomes.size(), 1u) << name;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "end") << name;
    EXPECT_EQ(lines.back()["incomplete"], false) << name;
    const std::string serial = headers[0]["serial"];
    bySerial[serial] = outcomes[0]["result"];
    // "20261218T061502.123Z_S_1-2.jsonl": the start time, sortable, then the
    // serial number with what a file name cannot hold replaced.
    std::string safe = serial;
    std::replace(safe.begin(), safe.end(), '/', '_');
    EXPECT_EQ(name.size(), 20 + 1 + safe.size() + 6) << name;
    EXPECT_EQ(name.substr(8, 1) + name.substr(15, 1) + name.substr(19, 1), "T.Z") << name;
    EXPECT_EQ(name.substr(21), safe + ".jsonl") << name;

    const Result replayed = Run({"upgrade", "--json", "--image", TARNIX_FIRMWARE_PATH,
                                 "--emulate=replay=" + entry.path().string()});
    ExpectSameOutcome(replayed, outcomes[0]);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(bySerial, (std::map<std::string, std::string>{
                          {"S/1-1", "complete"}, {"S/1-2", "complete"}, {"T-1", "failed"}}));
  // The files were complete: the station said nothing of them.
  EXPECT_TRUE(station.events("recording").empty()) << station.out;
}

// A --record folder that cannot be made refuses the station before any unit
// is touched, as a recording file that cannot be made refuses upgrade.
TEST_F(Recordings, AStationRecordFolderThatCannotBeMadeRefuses) {
  const std::string file = Path("a-file");
  { std::ofstream(file) << "not a folder"; }
  for (const std::string& dir : {file, file + "/sub"}) {
    SCOPED_TRACE(dir);
    const Result r =
        Run({"station", "--max", "1", "--record", dir, "--emulate=received=" + Received()});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.lastErrLine().find("--record " + dir), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Received()));
  }
}

// A replay that meets a request its recording never saw says so, with the
// request, on standard error and in the replay event; the device still holds
// what this run sent.
TEST_F(Recordings, ARunThatPartsFromItsRecordingIsReported) {
  const std::string file = Path("rec.jsonl");
  ASSERT_EQ(Run({"upgrade", "--record", file, "--emulate"}).status, 0);
  std::string other = Firmware();
  other[300 * 32 + 5] ^= 0x5A;  // one byte of block 300
  const std::string image = Path("other.bin");
  { std::ofstream(image, std::ios::binary) << other; }
  const Result r = Replay(file, {"--image", image});
  const auto replays = r.events("replay");
  ASSERT_EQ(replays.size(), 1u) << r.out;
  EXPECT_EQ(replays[0]["divergences"], 1) << replays[0].dump();
  ASSERT_EQ(replays[0]["details"].size(), 1u);
  EXPECT_NE(replays[0]["details"][0].get<std::string>().find("block 300"), std::string::npos)
      << replays[0].dump();
  EXPECT_NE(r.err.find("1 divergent"), std::string::npos) << r.err;
  EXPECT_TRUE(SameBytes(ReadFile(Received()), other));
}

// --record-redact: no byte of the image in the file, the header says so, and
// the recording still replays the run (data requests match by block).
TEST_F(Recordings, ARedactedRecordingHoldsNoImage) {
  const std::string file = Path("rec.jsonl");
  ASSERT_EQ(Run({"upgrade", "--record", file, "--record-redact", "--emulate"}).status, 0);
  const auto lines = RecordingLines(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["redacted"], true);
  EXPECT_EQ(ImageOf(lines), std::string(Firmware().size(), '\0'));
  const Result r = Replay(file);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto replays = r.events("replay");
  ASSERT_EQ(replays.size(), 1u);
  EXPECT_EQ(replays[0]["divergences"], 0);
  EXPECT_GE(replays[0]["by_block"].get<int>(), 652);
  EXPECT_TRUE(SameBytes(ReadFile(Received()), Firmware()));
}

// A recording file that cannot be made stops the command before any device
// is touched; a replay file that is not a recording is refused by name.
TEST_F(Recordings, BadFilesAreRefusedBeforeAnyWrite) {
  const Result noDir =
      Run({"upgrade", "--record", Path("no/such/dir.jsonl"), "--emulate=received=" + Received()});
  EXPECT_EQ(noDir.status, 64);
  EXPECT_NE(noDir.lastErrLine().find("--record"), std::string::npos) << noDir.err;
  EXPECT_FALSE(Exists(Received()));

  const std::string bad = Path("bad.jsonl");
  { std::ofstream(bad) << "{\"event\":\"header\",\"format\":9}\n"; }
  const Result notOne = Run({"upgrade", "--emulate=replay=" + bad});
  EXPECT_EQ(notOne.status, 64);
  EXPECT_NE(notOne.err.find("replay=" + bad + ": line 1: recording format 9"), std::string::npos)
      << notOne.err;
}

// Each recording of tests/recordings/ replays to the outcome it recorded,
// with the image it carried.
TEST_F(Recordings, EveryRecordingOfTheFolderReplaysToItsOutcome) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(TARNIX_RECORDINGS_DIR)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no recordings in " << TARNIX_RECORDINGS_DIR;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto lines = RecordingLines(file);
    const auto outcome = Events(lines, "result");
    ASSERT_EQ(outcome.size(), 1u);
    const std::string image = Path("image.bin");
    const std::string bytes = ImageOf(lines);
    ASSERT_FALSE(bytes.empty());
    { std::ofstream(image, std::ios::binary) << bytes; }
    const Result replayed = Replay(file, {"--image", image});
    ExpectSameOutcome(replayed, outcome[0]);
    if (outcome[0]["result"] == "complete") {
      EXPECT_TRUE(SameBytes(ReadFile(Received()), bytes));
    }
  }
}

}  // namespace
