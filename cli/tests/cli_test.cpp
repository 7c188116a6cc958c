// The command line as a user runs it (cli_fixture.h): exit statuses, the
// choice of devices, waiting, output that cannot be written, signals,
// progress, the JSON format against its document, and input from outside.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "json_document.h"

namespace {

using namespace cli_test;
using json_document::CheckAgainstDocument;
using json_document::EventFields;
using json_document::ReadJsonDocument;

// --- Exit statuses, last lines and the batch rules ----------------------------

TEST_F(Cli, ExitStatusesAndTheLastLine) {
  // The last line alone does not tell the outcomes apart: openfail=5 and openfail=31 both end in
  // "Devices not connected.", yet the first exits with 77 and the second with 2. So each row pins
  // the status and the line together. In the batch rows a semicolon separates devices, and an
  // empty entry is a device with default settings: ";drop=@3+" is one that completes and one that
  // fails.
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
      {{"upgrade", "--emulate=openfail=5"}, 77, "Devices not connected."},
      {{"upgrade", "--emulate=openfail=31"}, 2, "Devices not connected."},
      // A batch: complete only when every device completed; not connected
      // only when none was found; failed otherwise.
      {{"upgrade", "--all", "--emulate=count=3"}, 0, "Update is complete."},
      {{"upgrade", "--all", "--emulate=none"}, 2, "Devices not connected."},
      {{"upgrade", "--all", "--emulate=;openfail=5"}, 1, "Failed to update."},
      {{"upgrade", "--all", "--emulate=;drop=@3+"}, 1, "Failed to update."},
      {{"upgrade", "--all", "--emulate=openfail=5;openfail=5"}, 77, "Devices not connected."},
  };
  // EXPECT rather than ASSERT, so that a row that fails does not hide the ones after it; the row's
  // last argument labels the failure.
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.lastErrLine(), c.last) << c.args.back();
  }
}

// A build that carries the repository's stand-in image refuses a device that
// is not emulated before it looks at any (65, naming TARNIX_FIRMWARE and the
// override), and writes emulated devices freely; an image the user names is
// not held back.
TEST_F(Cli, TheStandInReachesNoRealDeviceByAccident) {
  // An inherited TARNIX_ALLOW_STAND_IN would lift the refusal tested here, as the setenv near the
  // end shows.
  unsetenv("TARNIX_HID");
  unsetenv("TARNIX_ALLOW_STAND_IN");
  const Result version = Run({"--version"});
  // Checked before the skip below, so that both kinds of build have their version text tested.
  // find() returns npos when the text is absent, hence the comparison used throughout: NE means
  // present, EQ means absent.
  EXPECT_NE(version.out.find(TARNIX_FIRMWARE_STAND_IN ? "stand-in, not a device's firmware"
                                                      : ": a device's firmware"),
            std::string::npos)
      << version.out;
  if (!TARNIX_FIRMWARE_STAND_IN) GTEST_SKIP() << "this build carries a device's firmware";
  for (const char* command : {"upgrade", "station"}) {
    const Result refused = Run({command});
    EXPECT_EQ(refused.status, 65) << command << "\n" << refused.err;
    EXPECT_NE(refused.err.find("TARNIX_FIRMWARE"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--allow-stand-in"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Waiting"), std::string::npos) << "no device looked for";
  }
  // The refusal is also told in JSON. value() with a default yields an empty string when the field
  // is absent, which fails the comparison instead of throwing.
  EXPECT_EQ(Run({"upgrade", "--json"}).events("summary").at(0).value("reason", ""), "stand-in");
  EXPECT_EQ(Run({"upgrade", "--emulate"}).status, 0) << "emulated devices are written freely";
  // Leave, or an image the user named: the run goes on to look for the
  // device (a serial number no device has, so that none is ever written).
  const std::string image = dir_ + "/named.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a run reads it.
  std::ofstream(image, std::ios::binary) << "named image";
  // Status 2 is the proof here: the run got past the refusal, which would have been 65, searched,
  // and found no device with that serial number.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"upgrade", "--allow-stand-in", "--serial", "NO-SUCH-UNIT"},
        std::vector<std::string>{"upgrade", image, "--serial", "NO-SUCH-UNIT"}}) {
    const Result looked = Run(args);
    EXPECT_EQ(looked.status, 2) << args[1] << "\n" << looked.err;
  }
  setenv("TARNIX_ALLOW_STAND_IN", "1", 1);
  EXPECT_EQ(Run({"upgrade", "--serial", "NO-SUCH-UNIT"}).status, 2);
  unsetenv("TARNIX_ALLOW_STAND_IN");
}

TEST_F(Cli, FailureDetailsAreEnglishWithTheSystemsText) {
  // Reports count from 0 and the first is the header, so report 11 carries block 10. The plus sign
  // loses the answers from there on, resends included, which is why all five attempts run out.
  const Result failed = Run({"upgrade", "--emulate=drop=@11+"});
  EXPECT_NE(failed.err.find("block 10 of 652 was not acknowledged after 5 attempts"),
            std::string::npos)
      << failed.err;
  // The newlines at both ends of the pattern require the advice to stand as a line of its own,
  // with nothing before or after it.
  EXPECT_NE(failed.err.find("\nThe device holds a partial image: keep it plugged in and run the "
                            "same command again.\n"),
            std::string::npos)
      << failed.err;
  // The number given to openfail is not the errno shown: 5 comes out as errno 13, with the
  // system's text for it. The write failure below works alike, where 1167 comes out as errno 19.
  const Result denied = Run({"upgrade", "--emulate=openfail=5"});
  EXPECT_NE(denied.err.find(" may not open it (Permission denied (errno 13))"), std::string::npos)
      << denied.err;
  // What fixes it for the user at the seat, whole on its line, then a replug.
  EXPECT_NE(denied.err.find("70-tarnix-upgrade.rules"), std::string::npos) << denied.err;
  EXPECT_NE(denied.err.find("plug the device in again"), std::string::npos) << denied.err;
  EXPECT_EQ(denied.err.find("README"), std::string::npos) << denied.err;
  // The advice comes before the closing message; scripts that read the last line still find the
  // fixed text.
  EXPECT_EQ(denied.lastErrLine(), "Devices not connected.");
  const Result gone = Run({"upgrade", "--emulate=writefail=@5+,writefail-code=1167"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("No such device (errno 19)"), std::string::npos) << gone.err;
  // The channel's own stored texts stay in the core; none reach the lines.
  for (const Result* r : {&failed, &denied, &gone}) {
    // The loop variable is unsigned char because a plain char may be signed; bytes from 0x80 up
    // would then be negative and pass the comparison.
    for (unsigned char c : r->err) EXPECT_LT(c, 0x80) << r->err;
  }
}

// --- Which device ---------------------------------------------------------------

TEST_F(Cli, ListShowsIdentityOncePerDeviceAndEveryInterface) {
  // With no device the text output is empty, with no heading or notice that a script would have to
  // skip.
  EXPECT_EQ(Run({"list", "--emulate=none"}).outLines().size(), 0u);
  // Three devices: the first has two interfaces, the second a product ID that is not supported,
  // the third an empty serial. They give three lines: one for the first device, one for its second
  // interface, and one for the third device.
  const Result text = Run({"list",
                           "--emulate=serial=A1,name=Bench unit,location=usb-3-1,"
                           "interfaces=2;pid=0x77;pid=0x31,serial="});
  EXPECT_EQ(text.status, 0);
  const auto lines = text.outLines();
  ASSERT_EQ(lines.size(), 3u) << text.out;
  EXPECT_NE(lines[0].find(":0023  serial=A1  location=usb-3-1  name=Bench unit"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("interface emu:1/input1"), std::string::npos) << lines[1];
  // The location is emu-3, not emu-2: the unsupported device gets no line but still takes up a
  // number.
  EXPECT_NE(lines[2].find(":0031  serial=  location=emu-3  name=Tarnix emulated device"),
            std::string::npos)
      << "an empty serial shows as empty: " << lines[2];

  // The unsupported device comes last this time, so the second supported one is also the second
  // emulated one and gets the default serial EMU0002. In JSON the extra interface is an element of
  // its device's array, not a line of its own.
  const Result j = Run({"list", "--json", "--emulate=interfaces=2,serial=A1;pid=0x24;pid=0x77"});
  const auto devices = j.events("device");
  ASSERT_EQ(devices.size(), 2u) << "one line per physical device, none for the unsupported one";
  EXPECT_EQ(devices[0]["vendor_id"], VendorHex());
  EXPECT_EQ(devices[0]["product_id"], "0023");
  EXPECT_EQ(devices[0]["serial"], "A1");
  EXPECT_EQ(devices[0]["location"], "emu-1");
  EXPECT_EQ(devices[0]["interfaces"].size(), 2u);
  EXPECT_EQ(devices[1]["product_id"], "0024");
  EXPECT_EQ(devices[1]["serial"], "EMU0002");
}

TEST_F(Cli, TwoDevicesWithoutAChoiceTouchNone) {
  const Result r =
      Run({"upgrade", "--verbose", "--json", "--emulate=received=" + Received() + ";serial=B2"});
  // An ambiguous choice counts as a usage error (64), not as a missing device (2): the user must
  // change the command, not plug something in.
  EXPECT_EQ(r.status, 64);
  // Verbose output shows a report that was sent as " > " and its number. 26 is the header that
  // opens a download, so a count of zero means that no download was begun.
  EXPECT_EQ(CountReports(r, "26"), 0) << r.err;
  // The refusal has to be enough to act on: it names the four options that settle the choice and
  // the serials of both devices present.
  for (const char* word : {"--device", "--serial", "--port", "--all", "EMU0001", "B2"}) {
    EXPECT_NE(r.err.find(word), std::string::npos) << word << "\n" << r.err;
  }
  EXPECT_FALSE(Exists(Received(1)));
  EXPECT_FALSE(Exists(Received(2)));
  ASSERT_EQ(r.events("summary").size(), 1u);
  EXPECT_EQ(r.events("summary")[0]["reason"], "ambiguous");
}

TEST_F(Cli, SerialAndPortChooseTheRightOneOfThree) {
  // The three devices share one base path for what they receive; Received(n) gives the file of
  // device n. Only the first has a second interface, so that a port can also be given in its
  // interface form, usb-1-1/input1.
  const std::string emulate = "--emulate=received=" + Received() +
                              ",serial=S1,location=usb-1-1,interfaces=2;received=" + Received() +
                              ",serial=S2,location=usb-1-2;received=" + Received() +
                              ",serial=S3,location=usb-1-3";
  struct Case {
    std::vector<std::string> choice;
    int device;  // 1-based
  } cases[] = {
      {{"--serial", "S2"}, 2},
      {{"--serial=S3"}, 3},
      {{"--port", "usb-1-1"}, 1},
      {{"--port", "usb-1-1/input1"}, 1},
      {{"--port=usb-1-3", "--serial", "S3"}, 3},
  };
  for (const auto& c : cases) {
    // Files left by the row before would otherwise pass for this row's result, or make a device
    // that was left alone look written.
    for (int n = 1; n <= 3; ++n) unlink(Received(n).c_str());
    std::vector<std::string> args = {"upgrade", emulate};
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Both directions are checked: the chosen device has a file, and the other two have none.
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(Exists(Received(n)), n == c.device) << c.choice[0] << " device " << n;
    }
    EXPECT_TRUE(SameBytes(ReadFile(Received(c.device)), Firmware()));
    EXPECT_NE(r.err.find("S" + std::to_string(c.device) + "]: upgrading"), std::string::npos)
        << "the run names its device at its start\n"
        << r.err;
    EXPECT_NE(r.err.find("S" + std::to_string(c.device) + "]: Update is complete."),
              std::string::npos)
        << "and in its result line\n"
        << r.err;
  }
  // A serial that matches nothing is not replaced by some other device, and the message helps by
  // naming the serials that do exist.
  const Result none = Run({"upgrade", emulate, "--serial", "S4"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("S3"), std::string::npos) << "lists what is present";
  // "usb-1" is a prefix of all three locations. Were prefixes accepted, the choice would be
  // ambiguous; status 2 says that nothing matched.
  const Result partial = Run({"upgrade", emulate, "--port", "usb-1"});
  EXPECT_EQ(partial.status, 2) << "--port matches exactly";
}

TEST_F(Cli, PortRefusesClearlyWhereNoLocationIsKnown) {
  const Result r = Run({"upgrade", "--verbose", "--json",
                        "--emulate=location=,serial=N1;location=", "--port", "usb-1-1"});
  // Two devices are present, yet the result is "not-found" with status 2, not "ambiguous" with 64:
  // a port was asked for, and no device can be matched to it.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(CountReports(r, "26"), 0) << r.err;
  EXPECT_NE(r.err.find("--port usb-1-1: the system gives no location"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("N1"), std::string::npos) << "lists what is present\n" << r.err;
  ASSERT_EQ(r.events("summary").size(), 1u);
  EXPECT_EQ(r.events("summary")[0]["reason"], "not-found");
}

// --- One physical device, one download; the table's limit -------------------------

TEST_F(Cli, TwoInterfacesOfOneDeviceGetOneDownload) {
  const Result r = Run(
      {"upgrade", "--all", "--verbose", "--json", "--emulate=interfaces=2,received=" + Received()});
  EXPECT_EQ(r.status, 0) << r.err;
  // One download: every header went to the one interface the run opened (a
  // header resent after an answer slowed by a loaded machine is still one).
  EXPECT_GE(CountReports(r, "26"), 1);
  // The first interface's path has no suffix, and the second ends in /input1. A header line that
  // contains "/input" would therefore mean that the second interface was written too.
  for (const auto& line : r.errLines()) {
    if (line.find(" > 26 ") != std::string::npos) {
      EXPECT_EQ(line.find("/input"), std::string::npos) << line;
    }
  }
  // The start and result events give the exact count that the header reports cannot, since a
  // header may be resent within one download.
  EXPECT_EQ(r.events("start").size(), 1u);
  EXPECT_EQ(r.events("result").size(), 1u);
  EXPECT_TRUE(SameBytes(ReadFile(Received()), Firmware()));
}

TEST_F(Cli, MoreDevicesThanTheTableHoldsAreRefusedWhole) {
  // 51 is the first count past the limit and 55 lies further beyond it. Both refuse the whole
  // batch instead of writing the first 50, because a partly written batch would leave it unclear
  // which devices were done.
  for (const char* count : {"51", "55"}) {
    const Result r = Run({"upgrade", "--all", "--verbose", "--json",
                          std::string("--emulate=count=") + count + ",received=" + Received()});
    // Devices were found but none was written, so this is a failure (1), not "not connected" (2).
    EXPECT_EQ(r.status, 1) << count;
    EXPECT_EQ(r.lastErrLine(), "Failed to update.");
    EXPECT_NE(r.err.find(std::string(count) + " supported devices found"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("at most 50"), std::string::npos) << r.err;
    EXPECT_EQ(CountReports(r, "26"), 0) << "no device touched";
    EXPECT_FALSE(Exists(Received(1)));
    ASSERT_EQ(r.events("summary").size(), 1u);
    EXPECT_EQ(r.events("summary")[0]["reason"], "too-many-devices");
  }
  // The other side of the boundary: exactly 50 is accepted.
  const Result fifty = Run({"upgrade", "--all", "--emulate=count=50"});
  EXPECT_EQ(fifty.status, 0) << "fifty fit";

  const Result list = Run({"list", "--json", "--emulate=count=52"});
  const auto devices = list.events("device");
  ASSERT_EQ(devices.size(), 52u) << "list shows every device present";
  // Indices start at 0, so 49 is the fiftieth device and the last in the table, and 50 is the
  // first outside it. The list marks the surplus devices instead of refusing, since it writes to
  // none.
  EXPECT_TRUE(devices[49]["in_table"]);
  EXPECT_FALSE(devices[50]["in_table"]);
  EXPECT_FALSE(devices[51]["in_table"]);
}

// --- Waiting for a batch ----------------------------------------------------------

TEST_F(Cli, CountMetAndMissed) {
  // One device is there at the start and the others follow after 300 and 600 ms. The 60 s are an
  // upper bound with room for a slow machine.
  const Result met = Run({"upgrade", "--all", "--count", "3", "--wait", "60",
                          "--emulate=;appear-ms=300;appear-ms=600"});
  EXPECT_EQ(met.status, 0) << met.err;
  EXPECT_EQ(met.errLines().size() > 0, true);
  // The leading ": " picks out the lines that carry a device's label. The closing "Update is
  // complete." has no label, so three devices give 3, not 4.
  int complete = 0;
  for (const auto& line : met.errLines())
    complete += line.find(": Update is complete.") != std::string::npos;
  EXPECT_EQ(complete, 3);
  // The batch in words, right before the tool's message.
  const auto lines = met.errLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "3 of 3 complete");
  EXPECT_EQ(met.lastErrLine(), "Update is complete.");
  const Result partly = Run({"upgrade", "--all", "--emulate=;drop=@5+"});
  EXPECT_EQ(partly.status, 1);
  // The text between the newlines fixes the order as well: the batch in words, with the failed
  // device's path, serial and reason code, and then the closing message directly after it.
  EXPECT_NE(partly.err.find("\n1 of 2 complete; not complete: emu:2 [EMU0002] (no-answer)\nFailed to update.\n"), std::string::npos)
      << partly.err;
  const Result quiet = Run({"upgrade", "--all", "-q", "--emulate=count=2"});
  EXPECT_EQ(quiet.err, "Update is complete.\n") << "--quiet: the last line only";

  // The second device would appear only after 100 s, far past the 1 s deadline, so one of three
  // has come. The status is 2 although a device is present, because the batch asked for is not
  // there.
  const Result missed =
      Run({"upgrade", "--all", "--count=3", "--wait=1", "--emulate=;appear-ms=100000"});
  EXPECT_EQ(missed.status, 2);
  EXPECT_NE(missed.err.find("1 of 3 devices came by the deadline, 2 missing"), std::string::npos)
      << missed.err;
  EXPECT_EQ(missed.err.find("Waiting"), std::string::npos) << "not on a terminal";
  // On a terminal the wait says what it waits for.
  int status = -1;
  // The same kind of run on a pseudo-terminal 120 columns wide, where the waiting line has room.
  // Its output comes back as one string, control sequences included.
  const std::string drawn =
      RunOnTerminal({"upgrade", "--all", "--count=2", "--wait=1", "--emulate=;appear-ms=100000"},
                    "xterm", 120, status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(drawn.find("Waiting up to 1 s for 2 supported devices (1 present)..."),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("1 of 2 devices came by the deadline, 1 missing"), std::string::npos)
      << drawn;
  // A device that comes during the wait changes the count said.
  const std::string counted = RunOnTerminal(
      {"upgrade", "--all", "--count=3", "--wait=3", "--emulate=;appear-ms=200;appear-ms=100000"},
      "xterm", 120, status);
  EXPECT_EQ(status, 2);
  // The first line says 1 present; the device that appears after 200 ms raises the count to 2; the
  // third stays away past the 3 s deadline, which gives status 2.
  EXPECT_NE(counted.find("Waiting up to 3 s for 3 supported devices (1 present)..."),
            std::string::npos)
      << counted;
  EXPECT_NE(counted.find("2 present..."), std::string::npos) << counted;
  // --count is an exact number, not a minimum: two devices where one is expected end the run with
  // a failure.
  const Result more = Run({"upgrade", "--all", "--count=1", "--emulate=count=2"});
  EXPECT_EQ(more.status, 1) << "more than the fixture holds: nothing written";
}

TEST_F(Cli, WaitsForADeviceToAppear) {
  // The deadline passes without a device, which gives the same status as not waiting at all.
  const Result none = Run({"upgrade", "--emulate=none", "--wait", "1"});
  EXPECT_EQ(none.status, 2);
  const Result appears = Run({"upgrade", "--emulate=appear-ms=700", "-w", "30"});
  EXPECT_EQ(appears.status, 0) << appears.err;
  const Result tooLate = Run({"upgrade", "--emulate=appear-ms=10000"});
  EXPECT_EQ(tooLate.status, 2) << "without --wait the device is not there yet";

  // A signal ends the wait; nothing was touched.
  const pid_t pid = Spawn({"upgrade", "--json", "--wait", "600", "--emulate=none"});
  // Must be checked before the signal is sent: kill() with -1 would signal every process that this
  // user may signal, and with 0 the test's own process group.
  ASSERT_GT(pid, 0);
  // Time for the program to set up its handlers (generous, not a goal).
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Before its handler is installed, SIGHUP would end the program by default, without the summary
  // that is checked below.
  kill(pid, SIGHUP);
  const Result waited = Wait(pid);
  EXPECT_EQ(waited.status, 130);
  ASSERT_EQ(waited.events("summary").size(), 1u);
  EXPECT_EQ(waited.events("summary")[0]["reason"], "interrupted");
}

// --- Output that cannot be written, descriptors, signals -----------------------------

TEST_F(Cli, AClosedPipeOrAFullDiskNeverInterruptsADownload) {
  // A reader that takes one line and goes, as `| head -1` does.
  int fds[2];
  // Neither end leaks into the program but as its standard output: a read
  // end it held itself would keep the pipe open.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = Spawn({"upgrade", "--json", "--emulate=latency=1,received=" + Received()},
                          Stdout::kPipe, fds[1]);
  // The test's own copy of the write end has to go. While it stays open, the read loop below would
  // never see the end of the stream if the program stopped before it wrote a line.
  close(fds[1]);
  char c = 0;
  // Reads one byte at a time so that nothing past the first newline is taken. The latency of 1 ms
  // for each of 653 answers keeps the download going well after the reader has left.
  while (read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  // This closes the last read end. From here on a write by the program raises SIGPIPE or fails
  // with EPIPE, and neither may stop a device in the middle of its image.
  close(fds[0]);
  const Result piped = Wait(pid);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(SameBytes(ReadFile(Received()), Firmware()));
  EXPECT_EQ(piped.lastErrLine(), "Update is complete.");

  // Removes the first run's file, so that the comparison after the next run can only be met by
  // what that run wrote.
  unlink(Received().c_str());
  const Result full =
      Run({"upgrade", "--json", "--emulate=received=" + Received()}, Stdout::kDevFull);
  // For an upgrade the device is the result and the events are a report on it, so lost output does
  // not change the status. For list, below, the output is the whole result, and losing it is an
  // error (74).
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_TRUE(SameBytes(ReadFile(Received()), Firmware()));

  EXPECT_EQ(Run({"list", "--emulate"}, Stdout::kDevFull).status, 74);
  EXPECT_EQ(Run({"list", "--json", "--emulate"}, Stdout::kDevFull).status, 74);
  EXPECT_EQ(Run({"list", "--emulate=none"}, Stdout::kDevFull).status, 0) << "nothing to write";
}

TEST_F(Cli, ClosedStandardDescriptorsAreNotTakenByTheProgram) {
  // A newly opened file gets the lowest free descriptor. With 1 and 2 closed, a device or event
  // the program opens could land there and then receive its output lines.
  const pid_t pid =
      Spawn({"upgrade", "--json", "--all", "--emulate=count=2,received=" + Received()},
            Stdout::kClosed, -1, true);
  ASSERT_GT(pid, 0);
  const Result r = Wait(pid);
  // With both output streams closed, the exit status and the files the devices received are what
  // is left to check.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(SameBytes(ReadFile(Received(1)), Firmware()));
  EXPECT_TRUE(SameBytes(ReadFile(Received(2)), Firmware()));
  // While it runs (here: waiting, its message loop's events made), its
  // descriptors 1 and 2 are /dev/null, not one of its own events.
  const pid_t waiting =
      Spawn({"upgrade", "--wait", "600", "--emulate=none"}, Stdout::kClosed, -1, true);
  // As before, the process ID must be a real one before it is used in a path and in kill().
  ASSERT_GT(waiting, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  for (int fd : {1, 2}) {
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(waiting) + "/fd/" + std::to_string(fd);
    // readlink() does not end its result with a null byte. The buffer is zeroed and one byte is
    // held back, so the string is terminated at any length.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
    EXPECT_STREQ(target, "/dev/null") << fd;
  }
  kill(waiting, SIGTERM);
  EXPECT_EQ(Wait(waiting).status, 130);
  // A list that goes nowhere is not a list of no devices.
  const pid_t list = Spawn({"list", "--emulate"}, Stdout::kClosed);
  // The same status as for a full disk: the list did not reach anyone.
  EXPECT_EQ(Wait(list).status, 74);
}

TEST_F(Cli, SignalsStopAfterTheReportInFlightAndEachDeviceReports) {
  // The three signals share status 130. It is not 128 plus the signal's number, which would be 143
  // for SIGTERM and 129 for SIGHUP.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = Spawn({"upgrade", "--all", "--json", "--emulate=count=2,latency=3"});
    ASSERT_GT(pid, 0);
    // Under way: a percentage between 0 and 100 (the first one after 0 may be
    // 10 or 30, as the machine's load has it).
    ASSERT_TRUE(WaitForOutput("out", std::regex(R"("percent":[1-9][0-9]?,)")));
    // The pattern awaited above matches 1 to 99: the first digit excludes 0, and the comma after
    // at most two digits excludes 100. At 3 ms for each of 653 answers a download takes about 2 s,
    // which leaves time for the signal to arrive in its midst.
    kill(pid, signal);
    const Result r = Wait(pid);
    EXPECT_EQ(r.status, 130) << signal << "\n" << r.err;
    EXPECT_EQ(r.lastErrLine(), "Failed to update.");
    const auto results = r.events("result");
    // Both devices report although the run was cut short; the ASSERT prints the output when one of
    // them is missing.
    ASSERT_EQ(results.size(), 2u) << r.out;
    for (const auto& e : results) EXPECT_EQ(e["reason"], "interrupted") << e.dump();
    // Each device's line says what the stop left on it.
    int partial = 0;
    // Both phrases must be on the same line, so that each device's own line tells the user that it
    // has to be written again.
    for (const auto& line : r.errLines()) {
      partial += line.find(": Failed to update. (interrupted") != std::string::npos &&
                 line.find("the device holds a partial image and must be written again") !=
                     std::string::npos;
    }
    EXPECT_EQ(partial, 2) << r.err;
    ASSERT_EQ(r.events("summary").size(), 1u);
    EXPECT_EQ(r.events("summary")[0]["exit_status"], 130);
  }
}

// --- Seeing many runs ----------------------------------------------------------------

TEST_F(Cli, EachDeviceReportsAsItFinishesWithItsLabel) {
  // The second device fails after its five 100 ms waits; the first takes
  // at least 3.3 s (653 answers 5 ms late each).
  const Result r = Run(
      {"upgrade", "--all", "--verbose", "--emulate=serial=SLOW,latency=5;serial=FAST,drop=@0+"});
  EXPECT_EQ(r.status, 1);
  const auto lines = r.errLines();
  // The line count serves as "not found". If the fast device's result is missing, its index is
  // larger than any real one and the comparison at the end fails.
  size_t fastResult = lines.size();
  size_t slowEnd = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("[FAST]: Failed to update.") != std::string::npos) fastResult = i;
    if (lines[i].find("[SLOW]: progress 100%") != std::string::npos) slowEnd = i;
    // Verbose report lines name their device.
    if (lines[i].find(" > 28 ") != std::string::npos) {
      // Only SLOW can have such lines: FAST loses its answers from the header on (drop=@0+) and
      // never gets as far as this report.
      EXPECT_NE(lines[i].find("[SLOW] > 28"), std::string::npos) << lines[i];
    }
  }
  ASSERT_LT(slowEnd, lines.size()) << r.err;
  // The order of lines stands for the order in time. A tool that held results back until the batch
  // was done would print FAST's failure after SLOW's 100%.
  EXPECT_LT(fastResult, slowEnd) << r.err;
}

TEST_F(Cli, ProgressLinesWhenNotATerminal) {
  const Result r = Run({"upgrade", "--emulate=latency=1,serial=P1"});
  ASSERT_EQ(r.status, 0);
  // Starts at -1 so that a line for 0 percent, which is tenth 0, counts as an advance.
  int lastTenth = -1;
  int progressLines = 0;
  for (const auto& line : r.errLines()) {
    const std::string head = "[P1]: progress ";
    const size_t at = line.find(head);
    if (at == std::string::npos) continue;
    // atoi stops at the percent sign, and the division drops the last digit: 37% falls in tenth 3,
    // so a following 39% would fail the check.
    const int tenth = std::atoi(line.c_str() + at + head.size()) / 10;
    EXPECT_GT(tenth, lastTenth) << "at most one line per 10 percent";
    lastTenth = tenth;
    ++progressLines;
    EXPECT_EQ(line.find('\033'), std::string::npos) << "no escapes when not a terminal";
  }
  // Tenths run from 0 to 10, so 11 lines are the most there can be. The lower bound is loose
  // because a loaded machine may skip some.
  EXPECT_GE(progressLines, 2);
  EXPECT_LE(progressLines, 11);

  const Result quiet = Run({"upgrade", "--quiet", "--emulate"});
  EXPECT_EQ(quiet.status, 0);
  // Compares the whole output, so a single extra line fails.
  EXPECT_EQ(quiet.errLines(), std::vector<std::string>{"Update is complete."});
}

TEST(CliTerminal, OneRowPerDeviceWithinTheWidthAndNoEscapesForADumbTerminal) {
  int status = -1;
  const std::string drawn =
      RunOnTerminal({"upgrade", "--all", "--emulate=count=2,latency=1"}, "xterm", 60, status);
  EXPECT_EQ(status, 0);
  // The sequence moves the cursor up two rows, one for each device, so the board is drawn over
  // itself.
  EXPECT_NE(drawn.find("\033[2A"), std::string::npos) << "rows redrawn in place";
  // Every piece of text between control sequences fits the 60 columns.
  const std::string plain = std::regex_replace(drawn, std::regex("\033\\[[0-9]*[A-Za-z]"), "\n");
  // Control sequences and carriage returns have become line breaks, so each redraw of a row is
  // measured by itself and not as one long line.
  int rows = 0;
  for (const auto& piece : Lines(std::regex_replace(plain, std::regex("\r"), "\n"))) {
    if (piece.find(" blocks ") == std::string::npos) continue;  // a board row
    ++rows;
    // A row that ran past the width would wrap onto a second line. Moving up two rows would then
    // no longer reach the top of the board, and old rows would be left on the screen.
    EXPECT_LT(piece.size(), 60u) << piece;
  }
  // Two devices drawn once would give two rows; more than two shows that the board was updated.
  EXPECT_GT(rows, 2);
  EXPECT_NE(drawn.find("EMU0001 [#"), std::string::npos) << "label and bar";
  EXPECT_NE(drawn.find("652/652 blocks"), std::string::npos);
  EXPECT_NE(drawn.find("[EMU0002]: Update is complete."), std::string::npos);

  const std::string dumb =
      RunOnTerminal({"upgrade", "--all", "--emulate=count=2,latency=1"}, "dumb", 60, status);
  EXPECT_EQ(status, 0);
  // A dumb terminal cannot move its cursor, so the tool falls back to the plain progress lines it
  // writes to a file or pipe.
  EXPECT_EQ(dumb.find('\033'), std::string::npos);
  EXPECT_NE(dumb.find("[EMU0001]: progress"), std::string::npos) << dumb;
}

// --- JSON against its document -----------------------------------------------------------

TEST_F(Cli, EveryJsonEventMatchesTheDocument) {
  // The document is parsed, not copied into the test, so a field changed in the code or in the
  // document alone shows up here. The lower bound on its size catches a parse that found next to
  // nothing.
  const EventFields doc = ReadJsonDocument();
  ASSERT_GE(doc.size(), 6u) << "the document's tables were not found";
  std::set<std::string> seen;
  // The runs are chosen to bring out each event type between them. Their order matters at the end:
  // the last run replays the recording that the one before it writes.
  const std::vector<std::vector<std::string>> runs = {
      {"list", "--json", "--emulate=interfaces=2;serial="},
      {"upgrade", "--json", "--all", "--emulate=;drop=@30+;openfail=5"},
      {"upgrade", "--json", "--emulate=writefail=@3+,writefail-code=1167"},
      {"upgrade", "--json", "--dry-run", "--emulate"},
      {"upgrade", "--json", "--emulate=count=2"},
      {"upgrade", "--json", "--all", "--emulate=count=51"},
      {"upgrade", "--json", "--emulate=none"},
      // Refused before any device is touched.
      {"upgrade", "--json", "--image", "/nonexistent/image.bin", "--emulate"},
      {"upgrade", "--json", "--expect-sha256", std::string(64, '0'), "--emulate"},
      {"upgrade", "--json", "--emulate=colour=red"},
      {"list", "--supported", "--json"},
      {"upgrade", "--json", "--record", dir_ + "/rec.jsonl", "--emulate=drop=@20+"},
      {"upgrade", "--json", "--emulate=replay=" + dir_ + "/rec.jsonl"},
  };
  for (const auto& args : runs) {
    const Result r = Run(args);
    const auto events = r.events();
    // An ASSERT, because back() on an empty list below would be undefined.
    ASSERT_FALSE(events.empty()) << args.back();
    for (const auto& e : events) seen.insert(CheckAgainstDocument(e, doc));
    // The list command has no summary, so only upgrade runs are held to the closing line. Its
    // status and message must agree with what a caller sees from outside.
    if (args[0] == "upgrade") {
      EXPECT_EQ(events.back()["event"], "summary") << "the last line is the summary";
      EXPECT_EQ(events.back()["exit_status"], r.status);
      EXPECT_EQ(events.back()["message"], r.lastErrLine());
    }
    for (const auto& e : events) {
      if (e["event"] == "progress") {
        EXPECT_LE(e["blocks"].get<int>(), e["total_blocks"].get<int>());
        // The two ends must be exact. 651 of 652 blocks is 99.8 percent and must not be rounded up
        // to 100, and 1 of 652 must not be shown as 0.
        if (e["percent"] == 100) {
          EXPECT_EQ(e["blocks"], e["total_blocks"]);
        }
        if (e["percent"] == 0) {
          EXPECT_EQ(e["blocks"], 0);
        }
      }
      // Every reason a line gives, a run's or a refusal's, is in the table.
      if (e.contains("reason")) {
        EXPECT_TRUE(doc.count("result")) << "reason codes are documented";
        // Searches for the code as a table cell, with its bars and backticks, so a mention in
        // running text does not count as documentation.
        EXPECT_NE(ReadFile(TARNIX_JSON_DOC).find("| `" + e["reason"].get<std::string>() + "` |"),
                  std::string::npos)
            << e.dump();
      }
    }
  }
  // Equality works both ways: a type missing from the runs fails, and so does a new type that is
  // not listed here.
  EXPECT_EQ(seen, (std::set<std::string>{"device", "product", "start", "progress", "result",
                                          "recording", "replay", "summary"}));

  const Result failed = Run({"upgrade", "--json", "--emulate=drop=@11+"});
  const auto results = failed.events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["reason"], "no-answer");
  // Blocks count from 0 and the header is report 0, so dropping from report 11 fails at block 10,
  // the same number the text output gives.
  EXPECT_EQ(results[0]["block"], 10);
  EXPECT_EQ(results[0]["attempts"], 5);
  // 20840 bytes agree with the 652 blocks seen elsewhere if a block holds 32 bytes: 651 full
  // blocks make 20832, and the last one carries 8.
  EXPECT_EQ(results[0]["image_size"], 20840);
}

// --- Input from outside ----------------------------------------------------------------

TEST_F(Cli, ImageFilesAreOpenedOnceCheckedAndBounded) {
  const std::string empty = File("empty.bin", 0);
  // One byte over the largest size accepted, 65536, which is tried at the end.
  const std::string big = File("big.bin", 65537);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here; a program
  // that opened it carelessly would hang.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = dir_ + "/loop";
  // A link that points to itself can never be resolved, so the system gives up with its "too many
  // levels" error.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  const std::string zero = dir_ + "/zero";
  // /dev/zero never ends. Reading until the end of the file would not finish, so the kind of file
  // has to be checked, not only its size.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  // A file that cannot be read at all is missing input (66); one that was
  // read but is no image a device takes is bad data (65).
  struct Case {
    std::string path;
    std::string says;
    int status;
  } cases[] = {
      {dir_ + "/missing.bin", "No such file or directory", 66},
      {empty, "empty", 65},
      {big, "65537 bytes", 65},
      {dir_, "not a regular file", 66},
      {fifo, "not a regular file", 66},
      {zero, "not a regular file", 66},
      {loop, "Too many levels of symbolic links", 66},
      {dir_ + "/" + std::string(300, 'n'), "File name too long", 66},
  };
  for (const auto& c : cases) {
    const Result r = Run({"upgrade", "--emulate", "--verbose", "--json", "--image", c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    // Unlike a failure on the device, whose last line is a fixed text, a refused image has its
    // cause in the last line itself.
    EXPECT_NE(r.lastErrLine().find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(CountReports(r, "26"), 0) << "no report was sent";
    // A refusal still ends with the summary, its reason documented.
    const auto summary = r.events("summary");
    ASSERT_EQ(summary.size(), 1u) << r.out;
    EXPECT_EQ(summary[0]["exit_status"], c.status);
    // The two statuses map onto two reason codes: 66 for a file that could not be read, 65 for one
    // that was read and does not fit.
    EXPECT_EQ(summary[0]["reason"], c.status == 66 ? "image-unreadable" : "image-unfit");
    EXPECT_NE(summary[0]["message"].get<std::string>().find(c.says), std::string::npos);
  }
  const std::string max = File("max.bin", 65536);
  const Result ok = Run({"upgrade", "--emulate=received=" + Received(), "-i", max});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(SameBytes(ReadFile(Received()), ReadFile(max)));
}

// The family's products, from the catalogue, with or without a device.
TEST_F(Cli, ListSupportedNamesTheFamilysProducts) {
  // Run with no device and with two: status 0 and the same three products both times, since the
  // list does not depend on what is connected.
  for (const std::string emulate : {"--emulate=none", "--emulate=count=2"}) {
    const Result plain = Run({"list", "--supported", emulate});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const auto lines = plain.outLines();
    ASSERT_EQ(lines.size(), 3u) << plain.out;
    const char* ids[] = {"0023", "0024", "0031"};
    for (size_t i = 0; i < 3; ++i) {
      // rfind() with position 0 can match only at the start of the line, so this is a prefix test.
      EXPECT_EQ(lines[i].rfind(VendorHex() + ":" + ids[i] + "  ", 0), 0u) << lines[i];
      // The prefix is 11 characters: four digits, a colon, four digits and two spaces. Anything
      // longer has a name after it.
      EXPECT_GT(lines[i].size(), 11u) << "a name follows the IDs";
    }
    const Result json = Run({"list", "--supported", "--json", emulate});
    const auto products = json.events("product");
    ASSERT_EQ(products.size(), 3u) << json.out;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(products[i]["vendor_id"], VendorHex());
      EXPECT_EQ(products[i]["product_id"], ids[i]);
      EXPECT_FALSE(products[i]["product_name"].get<std::string>().empty());
    }
  }
}

// The image can be pinned by its SHA-256, and given as upgrade's argument.
TEST_F(Cli, AnImageIsRefusedUnlessItIsTheOneExpected) {
  const std::string image = File("image.bin", 1000);
  std::string sum;
  // The system's tool computes the sum independently of the program under test. Its output starts
  // with the 64 digits, followed by the file name, which substr cuts off.
  if (FILE* p = popen(("sha256sum '" + image + "'").c_str(), "r")) {
    char line[128] = {};
    if (fgets(line, sizeof line, p)) sum = std::string(line).substr(0, 64);
    pclose(p);
  }
  // Without the tool the sum would be empty, and changing its first character below would be
  // undefined, so the test has to stop here.
  ASSERT_EQ(sum.size(), 64u);
  std::string upper = sum;
  // The cast to unsigned char is what toupper() requires; a negative char would be undefined.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = sum;
  // Only the first digit changes, so the sum stays well formed and is refused for its value, not
  // as a usage error.
  other[0] = other[0] == '0' ? '1' : '0';
  struct Case {
    // The rows vary how the image is given (option, argument, built in), the position of the
    // options, the case of the digits and the command. A dry run is refused as well, so the check
    // does not depend on writing.
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"upgrade", "--image", image, "--expect-sha256", sum}, 0},
      {{"upgrade", image, "--expect-sha256", upper}, 0},
      {{"upgrade", "--expect-sha256", other, image}, 65},
      {{"upgrade", "--expect-sha256", other}, 65},  // the built-in firmware
      {{"upgrade", "--all", "--dry-run", "--expect-sha256=" + other, "-i", image}, 65},
      {{"station", "--max", "1", "--image", image, "--expect-sha256", other}, 65},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "--emulate=received=" + Received()});
    // An earlier accepted row leaves this file behind, which would make a refused row look as if
    // the device had been written. A file that is not there is no problem for remove().
    std::remove(Received().c_str());
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto summary = r.events("summary");
    ASSERT_EQ(summary.size(), 1u) << r.out;
    EXPECT_EQ(summary[0]["exit_status"], c.status);
    if (c.status == 0) {
      EXPECT_TRUE(SameBytes(ReadFile(Received()), ReadFile(image)));
      continue;
    }
    EXPECT_EQ(summary[0]["reason"], "image-mismatch");
    EXPECT_NE(r.lastErrLine().find("nothing was written"), std::string::npos) << r.err;
    EXPECT_TRUE(r.events("start").empty()) << "refused before any device is touched";
    EXPECT_FALSE(Exists(Received())) << "the device received nothing";
  }
}

TEST_F(Cli, UsageErrorsNameTheBadArgument) {
  // Each row pairs a command line with a text that its message must contain. "--device --all" must
  // name '--all': an option is not taken as the value of the one before it.
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{}, "no command"},
      {{"flash"}, "'flash'"},
      {{"upgrade", "--speed"}, "'--speed'"},
      {{"upgrade", "-x"}, "'-x'"},
      {{"upgrade", "--wait", "soon"}, "'soon'"},
      {{"upgrade", "--device"}, "--device"},
      {{"upgrade", "--device", "--all"}, "'--all'"},
      {{"upgrade", "--all", "--all"}, "twice"},
      {{"upgrade", "-d", "a", "--device=b"}, "twice"},
      {{"upgrade", "--all", "--device", "x"}, "--all"},
      {{"upgrade", "--count", "2"}, "--count"},
      {{"upgrade", "--json=yes"}, "--json"},
      {{"list", "--all"}, "list"},
      {{"list", "--emulate=colour=red"}, "colour"},
      {{"list", "--emulate=interfaces=17"}, "interfaces=17"},
      {{"upgrade", "--expect-sha256", "abc"}, "'abc'"},
      {{"upgrade", "--expect-sha256", std::string(64, 'g')}, "64 hexadecimal digits"},
      {{"upgrade", "a.bin", "--image", "b.bin"}, "given twice"},
      {{"upgrade", "a.bin", "b.bin"}, "'b.bin'"},
      {{"list", "--expect-sha256", std::string(64, 'a')}, "list"},
      {{"upgrade", "--supported"}, "--supported"},
      // A range error names the range.
      {{"upgrade", "--wait", "-1"}, "from 0 to 86400, not '-1'"},
      {{"upgrade", "--all", "--count=0"}, "from 1 to 10000"},
      {{"list", "--emulate=count=0"}, "count takes a whole number from 1 to 256"},
      {{"list", "--emulate=interfaces=17"}, "interfaces takes a whole number from 1 to 16"},
      {{"list", "--emulate=drop=2"}, "drop takes a rate from 0 to 1"},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    // back() on an empty vector is undefined, and the first row has no arguments, hence the guard.
    EXPECT_EQ(r.status, 64) << (c.args.empty() ? "" : c.args.back());
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  // Once every argument was read, --json is known: the refusal has its summary.
  const Result combined = Run({"upgrade", "--json", "--all", "--serial", "A1"});
  // Each option is valid here; it is their combination that is refused. That is known only after
  // parsing, when --json has been seen.
  EXPECT_EQ(combined.status, 64);
  const auto summary = combined.events("summary");
  ASSERT_EQ(summary.size(), 1u) << combined.out;
  EXPECT_EQ(summary[0]["reason"], "usage");
  EXPECT_NE(summary[0]["message"].get<std::string>().find("--all"), std::string::npos);
  // "--" ends the options; short options bundle.
  EXPECT_EQ(Run({"-jq", "--emulate", "--", "upgrade"}).status, 0);
}

TEST_F(Cli, TheEmulatorsOptionTextHasLimits) {
  std::string many;
  // Each entry is within the limit, but the total is not: four entries of 64 make 256, and the
  // fifth passes it. The limit must hold for the sum while the text is read, not only for a single
  // count.
  for (int i = 0; i < 200; ++i) many += "count=64;";
  const Result r = Run({"list", "--emulate=" + many});
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.err.find("at most 256 emulated devices"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"list", "--emulate=count=257"}).status, 64);
}

// --- Knowing what is about to be written ------------------------------------------------

TEST_F(Cli, DryRunOpensAndClosesAndSendsNothing) {
  // The device is set up to save what it receives, so a missing file afterwards is evidence that
  // nothing was sent.
  const Result ready =
      Run({"upgrade", "--dry-run", "--verbose", "--emulate=received=" + Received()});
  EXPECT_EQ(ready.status, 0) << ready.err;
  EXPECT_EQ(ready.lastErrLine(), "Ready to update.");
  EXPECT_EQ(ready.err.find(" > "), std::string::npos) << "no report sent";
  EXPECT_FALSE(Exists(Received())) << "no header reached the device";
  // A dry run gives the statuses a real one would: 77 for a device that may not be opened, 2 for
  // none, 64 for two without a choice. A script can thus rely on it as a rehearsal.
  EXPECT_EQ(Run({"upgrade", "--dry-run", "--emulate=openfail=5"}).status, 77);
  EXPECT_EQ(Run({"upgrade", "--dry-run", "--emulate=none"}).status, 2);
  EXPECT_EQ(Run({"upgrade", "--dry-run", "--emulate=count=2"}).status, 64);
}

TEST_F(Cli, HelpAndVersion) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Every option on its own line, in a form a completion script can read.
  const std::regex option(R"(^  (-[a-zA-Z], )?--[a-z-]+(\[?=[A-Z]+\]?| [A-Z]+)?  )");
  // The pattern above wants two spaces of indent, an optional short form, the long form, an
  // optional value in capitals and two spaces before the description. An option that breaks this
  // layout is not collected and is then missed below.
  std::set<std::string> listed;
  bool inOptions = false;
  for (const auto& line : help.outLines()) {
    // A line that is not indented starts a new section; the flag stays set until the next such
    // line.
    if (!line.empty() && line[0] != ' ') inOptions = line == "Options:";
    std::smatch m;
    // The search for the double space starts at position 2, past the indent. What is kept is the
    // indent and the option's forms, such as "  -a, --all".
    if (std::regex_search(line, m, option)) listed.insert(line.substr(0, line.find("  ", 2)));
    // A description names no other option: completion scripts read every
    // option word of the section.
    if (inOptions && line.rfind("   ", 0) == 0) {
      // Lines indented by three or more spaces continue a description. The pattern looks for two
      // dashes and a letter at the start or after a space or comma.
      EXPECT_FALSE(std::regex_search(line, std::regex(R"((^|[ ,])--[a-z])"))) << line;
    }
  }
  for (const char* o :
       {"-d, --device PATH", "--serial SERIAL", "--port LOCATION", "-a, --all", "--count N",
        "-w, --wait SECONDS", "-i, --image FILE", "--dry-run", "-j, --json", "-v, --verbose",
        "-q, --quiet", "--emulate[=OPTIONS]", "-h, --help", "-V, --version"}) {
    EXPECT_TRUE(listed.count(std::string("  ") + o)) << o;
  }
  // The newline, the indent and the space after the number keep "1 " from being found inside
  // another status or in a sentence.
  for (const char* status : {"0 ", "1 ", "2 ", "64 ", "74 ", "75 ", "77 ", "130 "}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + status), std::string::npos) << status;
  }
  const Result version = Run({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.1.0"), std::string::npos);
  EXPECT_NE(version.out.find("vendor 0x"), std::string::npos);
  // Size and sum come from the firmware file the build was given, so the text is checked against
  // the image itself.
  EXPECT_NE(version.out.find("firmware " + std::to_string(Firmware().size()) + " bytes"),
            std::string::npos)
      << version.out;
  // The SHA-256 of the carried firmware, as the system's own tool computes it.
  std::string expected;
  // The path is quoted because the command goes through a shell, where a space would split it.
  if (FILE* p = popen(("sha256sum '" + std::string(TARNIX_FIRMWARE_PATH) + "'").c_str(), "r")) {
    char line[128] = {};
    if (fgets(line, sizeof line, p)) expected = std::string(line).substr(0, 64);
    pclose(p);
  }
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_NE(version.out.find("SHA-256 " + expected), std::string::npos) << version.out;
}

}  // namespace
