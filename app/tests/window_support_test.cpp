// What both windows share from the core: their command line, the device a
// run writes (asked among several, pointed at through the list shown), and
// what they say of a run (status, result box detail, log line).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <string>
#include <vector>

#include "app/device_choice.h"
#include "app/run_explanation.h"
#include "app/run_report.h"
#include "app/stand_in.h"
#include "app/window_arguments.h"
#include "emulated_fixture.h"
#include "platform/error_codes.h"
#include "platform/system_error_text.h"

namespace {

// --- The command line -----------------------------------------------------

struct ArgumentCase {
  // Also becomes the last part of the generated test's name, so it has to be unique in the list
  // and hold letters, digits and underscores only, as GoogleTest demands.
  const char* name;
  std::vector<std::string> args;
  WindowArguments::Action action;
  // Compared only when the action is kUsageError; the other cases give "" here, and the test
  // doesn't look at what the parser left in its own error.
  const char* error;  // for a usage error
};
// Each case is listed by its name, not its bytes (which hold pointers).
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Names stand without dashes. The flag says whether the option takes a value: "platform" may
// consume the argument after it or carry one after '=', while "reverse" takes none, so
// "-reverse=1" is refused as unknown.
constexpr ToolkitOption kToolkit[] = {{"platform", true}, {"reverse", false}};

class WindowArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

// One body serves the whole table. The parser gets the arguments without a program name, so an
// empty list is the plain start that leads to kRun.
TEST_P(WindowArgumentsTest, Reads) {
  const ArgumentCase& c = GetParam();
  const WindowArguments parsed = ParseWindowArguments(c.args, kToolkit);
  EXPECT_EQ(parsed.action, c.action);
  if (c.action == WindowArguments::Action::kUsageError) {
    EXPECT_EQ(parsed.error, c.error);
  }
}

using Action = WindowArguments::Action;
// The table also fixes which argument wins. Help beats version in either order, yet a bad argument
// ends the reading at once: "--bogus --help" is a usage error and not a request for help. After
// "--" even a toolkit option is a plain argument, so "-reverse" is then unexpected rather than
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowArgumentsTest,
    ::testing::Values(
        ArgumentCase{"nothing", {}, Action::kRun, ""},
        ArgumentCase{"help", {"--help"}, Action::kHelp, ""},
        ArgumentCase{"help_short", {"-h"}, Action::kHelp, ""},
        ArgumentCase{"version", {"--version"}, Action::kVersion, ""},
        ArgumentCase{"version_short", {"-V"}, Action::kVersion, ""},
        ArgumentCase{"help_wins_after", {"--version", "--help"}, Action::kHelp, ""},
        ArgumentCase{"help_wins_before", {"-h", "-V"}, Action::kHelp, ""},
        ArgumentCase{"toolkit_value", {"-platform", "offscreen"}, Action::kRun, ""},
        ArgumentCase{"toolkit_two_dashes", {"--platform", "offscreen"}, Action::kRun, ""},
        ArgumentCase{"toolkit_glued", {"-platform=offscreen", "-reverse"}, Action::kRun, ""},
        // A toolkit option's value is its own, whatever it looks like.
        ArgumentCase{"toolkit_value_like_option", {"-platform", "--bogus"}, Action::kRun, ""},
        ArgumentCase{"toolkit_then_version", {"-platform", "x", "-V"}, Action::kVersion, ""},
        ArgumentCase{"unknown_long", {"--bogus"}, Action::kUsageError, "unknown option '--bogus'"},
        ArgumentCase{
            "unknown_glued", {"--bogus=1"}, Action::kUsageError, "unknown option '--bogus'"},
        ArgumentCase{"unknown_short", {"-x"}, Action::kUsageError, "unknown option '-x'"},
        ArgumentCase{
            "flag_with_value", {"-reverse=1"}, Action::kUsageError, "unknown option '-reverse'"},
        ArgumentCase{
            "own_with_value", {"--help=1"}, Action::kUsageError, "option --help takes no value"},
        ArgumentCase{"positional",
                     {"firmware.bin"},
                     Action::kUsageError,
                     "unexpected argument 'firmware.bin'"},
        ArgumentCase{"after_double_dash",
                     {"--", "-reverse"},
                     Action::kUsageError,
                     "unexpected argument '-reverse'"},
        ArgumentCase{"first_bad_one_ends",
                     {"--bogus", "--help"},
                     Action::kUsageError,
                     "unknown option '--bogus'"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// Reads the usage text twice from the same WindowHelp, first with its defaults and then with the
// toolkit's part filled in, so that each optional piece is seen both absent and present.
TEST(WindowHelp, ListsItsOptionsStatusesAndTheToolkitsPart) {
  WindowHelp help;
  const std::string plain = WindowUsageText(help);
  // rfind with a start position of 0 can match only at the very beginning, so this asserts a
  // prefix. A plain find would also accept the usage lines further down.
  EXPECT_EQ(plain.rfind("Usage: tarnix-upgrade\n       tarnix-upgrade --help | --version\n", 0), 0u)
      << plain;
  // The spaces around each status number matter: "  1 " can't be satisfied by a line for 130,
  // because the character after the 1 has to be a space.
  for (const char* item : {"  -h, --help", "  -V, --version", "  0 ", "  1 ", "  64 ", "  74 "}) {
    EXPECT_NE(plain.find(item), std::string::npos) << item;
  }
  EXPECT_EQ(plain.find("130"), std::string::npos) << "no quit signals, no status for them";

  // The options text lands in brackets on the usage line, the note on a line of its own, and
  // quitSignals adds the entry for status 130 that the plain text must not have.
  help.toolkitOptions = "Kit options";
  help.toolkitNote = "Kit's own.";
  help.quitSignals = true;
  const std::string kit = WindowUsageText(help);
  EXPECT_EQ(kit.rfind("Usage: tarnix-upgrade [Kit options]\n", 0), 0u);
  EXPECT_NE(kit.find("\nKit's own.\n"), std::string::npos);
  EXPECT_NE(kit.find("\n  130  "), std::string::npos);
}

TEST(WindowVersion, NamesTheVersionVendorAndFirmwareSize) {
  char first[64];
  // The expected line is put together from the build's own version and vendor ID, so the test
  // holds when either changes. The firmware size below is a literal and has to be updated together
  // with an image of another length.
  std::snprintf(first, sizeof first, "tarnix-upgrade %s (vendor 0x%04x)\n", TARNIX_VERSION,
                devices::kFamilyVendorId);
  EXPECT_EQ(WindowVersionText(),
            std::string(first) + "firmware 20840 bytes: " + BuiltInImageKind() + "\n");
}

// --- What a window says of a run ------------------------------------------

Device BenchDevice() {
  // A filled-in record, not a device on the bus: the report functions only format it. The tests
  // below quote these values, for instance 0x1209 and 0x0023 as "1209:0023", so a change here must
  // be carried into kDeviceLine and kLogDevice.
  Device d;
  d.path = "/dev/hidraw3";
  d.openPath = u"/dev/hidraw3";
  d.vendorId = 0x1209;
  d.productId = 0x0023;
  d.serial = "A1";
  d.location = "usb-1";
  d.productName = "Tarnix";
  return d;
}

// Builds by hand the outcome of a failed run, so the wording can be tested without a worker or a
// bus. lastAttempt and systemCode keep their defaults, which the "no_answer" case expects to be
// reported as a device that did not answer.
RunOutcome FailedAt(int block, int attempts, bool stopped) {
  RunOutcome o;
  o.result = RunOutcome::Result::kFailed;
  o.blocks = 652;
  // The stop is recorded twice, in the outcome and in the protocol's failure below, because a run
  // ended by Stop() sets both.
  o.stopped = stopped;
  CProtocol::Failure f;
  // 0x28 goes with a block and 0x26 with the header; FailedAtHeader changes this field and drops
  // the block number.
  f.command = 0x28;
  f.block = block;
  f.attempts = attempts;
  f.stopped = stopped;
  o.failure = f;
  return o;
}

// Answers came, but the rules placed them all as other requests'.
RunOutcome AnsweredOther() {
  RunOutcome o = FailedAt(8, 5, false);
  // The one difference from the "no_answer" case. Both are logged as reason=no-answer with
  // block=8; only the words about what the device did change.
  o.failure->lastAttempt = CProtocol::AttemptEnd::kAnsweredOther;
  return o;
}

// One record is stripped step by step, so the order of the statements matters: serial and location
// first, then the location alone, then the path.
TEST(RunReport, NamesTheDeviceBySerialAndLocation) {
  Device d = BenchDevice();
  EXPECT_EQ(DeviceText(d), "serial A1 at usb-1");
  // With a total of 0 the block count is left out, which is the status before any progress is
  // known; 120 of 652 adds it.
  EXPECT_EQ(WritingStatus(d, 0, 0), "Writing serial A1 at usb-1");
  EXPECT_EQ(WritingStatus(d, 120, 652), "Writing serial A1 at usb-1: block 120 of 652");
  // The device is passed by pointer because a run may have none; with null the message stands
  // alone, without a "device: " prefix.
  EXPECT_EQ(ResultStatus(&d, kMsgComplete), "serial A1 at usb-1: Update is complete.");
  EXPECT_EQ(ResultStatus(nullptr, kMsgNotConnected), "Devices not connected.");
  d.serial.clear();
  EXPECT_EQ(DeviceText(d), "at usb-1");
  d.location.clear();
  EXPECT_EQ(DeviceText(d), "/dev/hidraw3") << "the path when the system gives neither";
}

// One outcome with both of its renderings: the detail for the result box and the single line for
// the log. They are kept side by side because they word the same failure differently.
struct ReportCase {
  const char* name;
  RunOutcome outcome;
  // False passes a null device, for outcomes where no device was found or chosen; the log line
  // then says "no device" in place of path, serial and location.
  bool withDevice;
  std::string detail;
  std::string logLine;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class RunReportTest : public ::testing::TestWithParam<ReportCase> {};

// Both functions get the same outcome and device pointer. The device is a local that outlives both
// calls, so the pointer stays valid while they format it.
TEST_P(RunReportTest, DetailAndLogLine) {
  const ReportCase& c = GetParam();
  const Device device = BenchDevice();
  const Device* d = c.withDevice ? &device : nullptr;
  EXPECT_EQ(ResultDetail(c.outcome, d).Text(), c.detail);
  EXPECT_EQ(RunLogLine("tarnix-upgrade", c.outcome, d), c.logLine);
}

RunOutcome Complete() {
  RunOutcome o;
  o.result = RunOutcome::Result::kComplete;
  o.blocks = 652;
  return o;
}

// Leaves `seen` empty, so the report can't tell what else was plugged in and falls back to "No
// supported device found."
RunOutcome NoDevice() {
  RunOutcome o;
  o.result = RunOutcome::Result::kNotConnected;
  return o;
}

// Without a block number the failure is reported as the header's: the log line has no block= field
// and the detail makes no mention of a partial image, since no block was written yet.
RunOutcome FailedAtHeader() {
  RunOutcome o = FailedAt(0, 5, false);
  o.failure->command = 0x26;
  o.failure->block.reset();
  return o;
}

// A failed write ends the attempts at once, hence 1 and the singular "1 attempt" in the expected
// text. The system code supplies the text in brackets, and the advice becomes to plug the device
// back in instead of keeping it plugged in.
RunOutcome GoneAt(int block) {
  RunOutcome o = FailedAt(block, 1, false);
  o.failure->lastAttempt = CProtocol::AttemptEnd::kWriteFailed;
  o.failure->systemCode = platform::error::kDeviceNotConnected;
  return o;
}

// `pairs` counts the different IDs seen and `others` holds those to be named, so it may be
// shorter: with 5 pairs and 3 of them listed the text ends in "and 2 more". Zero interfaces gives
// "No HID device is present."
RunOutcome NothingButOthers(size_t interfaces, std::vector<platform::HidIds> others, size_t pairs) {
  RunOutcome o = NoDevice();
  HidSurvey seen;
  seen.interfaces = interfaces;
  seen.others = std::move(others);
  seen.otherPairs = pairs;
  o.seen = seen;
  return o;
}

RunOutcome StandIn() {
  RunOutcome o;
  o.result = RunOutcome::Result::kStandIn;
  return o;
}

// Formats the vendor ID of this build, so the "other_vendors" case holds for whichever vendor the
// build serves.
std::string ServedVendor() {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", devices::kFamilyVendorId);
  return text;
}

// A device that was found but refused on opening: the path is set although the result is
// kNotConnected. The access-denied code is what turns the reason into no-permission rather than
// not-found.
RunOutcome Refused() {
  RunOutcome o;
  o.result = RunOutcome::Result::kNotConnected;
  o.devicePath = u"/dev/hidraw3";
  DeviceManager::OpenFailure f;
  f.step = DeviceManager::OpenFailure::Step::kConnect;
  f.systemCode = platform::error::kAccessDenied;
  o.openFailure = f;
  return o;
}

// Expected texts shared by the cases below. The first opens the result box detail and the second
// the log line; both must agree with BenchDevice().
const std::string kDeviceLine = "Device: serial A1 at usb-1 (Tarnix, 1209:0023)";
const std::string kLogDevice = "tarnix-upgrade: /dev/hidraw3 serial=A1 location=usb-1: ";

// Starts with a space because it is appended to a finished sentence.
const std::string kPartial = " The device holds a partial image: keep it plugged in and press "
                             "Upgrade again.";

// System error texts are fetched through SystemErrorText and not spelled out, as they differ
// between platforms and languages. In the "stopped" case the note about the partial image is in
// the log line too, whereas for "no_answer" it appears in the detail alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunReportTest,
    ::testing::Values(
        ReportCase{"complete", Complete(), true, kDeviceLine, kLogDevice + "Update is complete."},
        ReportCase{
            "no_answer", FailedAt(8, 5, false), true,
            kDeviceLine + "\nBlock 8 of 652 was not acknowledged after 5 attempts; the device did "
                          "not answer." + kPartial,
            kLogDevice + "Failed to update. reason=no-answer block=8 (block 8 of 652 was not "
                         "acknowledged after 5 attempts; the device did not answer)"},
        ReportCase{"header", FailedAtHeader(), true,
                   kDeviceLine + "\nThe header was not acknowledged after 5 attempts; the device "
                                 "did not answer. Keep the device plugged in and press Upgrade "
                                 "again.",
                   kLogDevice + "Failed to update. reason=no-answer (the header was not "
                                "acknowledged after 5 attempts; the device did not answer)"},
        ReportCase{"gone", GoneAt(99), true,
                   kDeviceLine + "\nBlock 99 of 652 was not acknowledged after 1 attempt; the "
                                 "device went away (" +
                       platform::SystemErrorText(platform::error::kDeviceNotConnected) +
                       "). The device holds a partial image: plug it back in and press Upgrade "
                       "again.",
                   kLogDevice + "Failed to update. reason=device-gone block=99 (block 99 of 652 "
                                "was not acknowledged after 1 attempt; the device went away (" +
                       platform::SystemErrorText(platform::error::kDeviceNotConnected) + "))"},
        ReportCase{
            "answered_other", AnsweredOther(), true,
            kDeviceLine + "\nBlock 8 of 652 was not acknowledged after 5 attempts; the device "
                          "answered, but not to this block." + kPartial,
            kLogDevice + "Failed to update. reason=no-answer block=8 (block 8 of 652 was not "
                         "acknowledged after 5 attempts; the device answered, but not to this "
                         "block)"},
        ReportCase{
            "stopped", FailedAt(37, 1, true), true,
            kDeviceLine + "\nInterrupted; block 37 of 652 was not acknowledged after 1 attempt." +
                kPartial,
            kLogDevice + "Failed to update. reason=interrupted block=37 (interrupted; block 37 of "
                         "652 was not acknowledged after 1 attempt; the device holds a partial "
                         "image and must be written again)"},
        ReportCase{"no_device", NoDevice(), false,
                   "No supported device found. Plug the device in, then press Upgrade again.",
                   "tarnix-upgrade: no device: Devices not connected. reason=not-found (no "
                   "supported device found)"},
        ReportCase{"no_hid_device", NothingButOthers(0, {}, 0), false,
                   "No HID device is present. Plug the device in, then press Upgrade again.",
                   "tarnix-upgrade: no device: Devices not connected. reason=not-found (no "
                   "supported device found)"},
        ReportCase{"other_vendors",
                   NothingButOthers(6, {{0x1234, 0x0023}, {0x046d, 0xc52b}, {0x1234, 0x0024}}, 5),
                   false,
                   "Present are HID devices this build does not serve (1234:0023, 046d:c52b, "
                   "1234:0024 and 2 more); it serves vendor " +
                       ServedVendor() + ". Plug the device in, then press Upgrade again.",
                   "tarnix-upgrade: no device: Devices not connected. reason=not-found (no "
                   "supported device found)"},
        ReportCase{"stand_in", StandIn(), false, StandInRefusalText(FrontEnd::kWindow),
                   "tarnix-upgrade: no device: Failed to update. reason=stand-in (the built-in "
                   "stand-in image is written to emulated devices only)"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// A device the user may not open: who may not, with the system's own text;
// on Linux the one command that installs the udev rule for the user at the
// seat (or, with the rule in place, where it is), then a replug; never a
// pointer to a document.
TEST(RunReport, APermissionFailureSaysWhoMayNotOpenItAndTheFix) {
  const Device device = BenchDevice();
  const ResultDetailText detail = ResultDetail(Refused(), &device);
  EXPECT_EQ(detail.device, kDeviceLine);
  EXPECT_EQ(detail.sentences.rfind("Present, but ", 0), 0u) << detail.sentences;
  // Windows refuses a HID device to a program while another holds it.
#ifdef _WIN32
  const std::string why = " may be using it (";
#else
  const std::string why = " may not open it (";
#endif
  // The search covers the words before the bracket and the system's text together, so a message
  // that names the right cause but drops the system's own explanation still fails.
  EXPECT_NE(detail.sentences.find(why + platform::SystemErrorText(platform::error::kAccessDenied) +
                                  ")."),
            std::string::npos)
      << detail.sentences;
  EXPECT_EQ(detail.sentences.find("README"), std::string::npos);
#ifndef _WIN32
  EXPECT_NE(detail.sentences.find("plug the device in again"), std::string::npos);
  // The error_code overload of exists() reports a failure as false instead of throwing, so a
  // directory that can't be read doesn't abort the test.
  std::error_code ec;
  // The advice depends on the machine running the test: with the rule in one of these three
  // directories there is nothing to install. The test looks for itself and then checks the branch
  // that applies, so a single run covers one of the two.
  if (std::filesystem::exists(std::string("/etc/udev/rules.d/") + kUdevRule, ec) ||
      std::filesystem::exists(std::string("/usr/lib/udev/rules.d/") + kUdevRule, ec) ||
      std::filesystem::exists(std::string("/lib/udev/rules.d/") + kUdevRule, ec)) {
    EXPECT_TRUE(detail.command.empty());
    EXPECT_NE(detail.sentences.find(std::string("/rules.d/") + kUdevRule), std::string::npos);
  } else {
    // The build's own rule, installed where udev reads it: one line, whole.
    EXPECT_EQ(detail.command, "sudo install -m 644 " TARNIX_TEST_BUILD_DIR "/" +
                                  std::string(kUdevRule) + " /etc/udev/rules.d/");
  }
#else
  EXPECT_TRUE(detail.command.empty());
#endif
  // The log line is checked up to "present, but" only, because what follows varies with the
  // platform and the user.
  const std::string line = RunLogLine("tarnix-upgrade", Refused(), &device);
  EXPECT_EQ(line.rfind(kLogDevice + "Devices not connected. reason=no-permission (present, but", 0),
            0u)
      << line;
}

// --- The device a run writes ----------------------------------------------

// An observer for runs that only probe: nothing of it is used but the
// message of a run that could not start.
class QuietView : public RunObserver, public RunThread {
 public:
  void Progress(int, int) override {}
  void Finished(const RunOutcome& outcome) override { shown.push_back(MessageOf(outcome)); }
  void StartTicks(uint32_t, std::function<void()>) override {}
  void StopTicks() override {}
  // Drops the worker's hand-over, so a run started with OnUpgrade() would never report its result
  // here. Tests with this view use Probe(), which has its outcome ready on return.
  void Post(std::function<void()>) override {}
  std::vector<std::u16string> shown;
};

// Works through the steps of a window before a run: list the devices, ask if there are several,
// point the run at the answer. Probe() then shows which interface the run would really open.
class UpgradeTargetTest : public EmulatedBusTest {
 protected:
  // `interfaces` is the number of HID interfaces of one physical device, which is how the tests
  // tell "two interfaces" from "two devices".
  std::shared_ptr<emulator::EmulatedDevice> AddNamed(const char* serial, int interfaces = 1) {
    auto c = Config();
    c.serial = serial;
    c.interfaces = interfaces;
    return AddDevice(c);
  }
  // Chooses, counting the questions, answering with `answer`.
  bool Choose(std::optional<size_t> answer) {
    // True means the run may go on, even when no device was found; false means the user cancelled.
    // The rows are recorded before the answer is given, so asked_.size() counts the questions.
    return target_.Choose(run_, [&](const std::vector<ChooserRow>& rows) {
      asked_.push_back(rows);
      // Runs while the question is up, after the devices were listed and before the run opens one,
      // which lets a test change the bus in between.
      if (beforeAnswer_) beforeAnswer_();
      return answer;
    });
  }
  QuietView view_;
  // Built from view_, so view_ has to be declared first; members are destroyed in reverse order,
  // and the view therefore outlives the run.
  UpgradeRun run_{view_, view_};
  UpgradeTarget target_;
  std::vector<std::vector<ChooserRow>> asked_;
  std::function<void()> beforeAnswer_;
};

TEST_F(UpgradeTargetTest, NoDeviceAsksNothingAndTheRunFindsNone) {
  // The 0 would pick the first row, but is never used: with no device there is no question.
  // Choosing still succeeds, so that the run itself reports the missing device.
  ASSERT_TRUE(Choose(0));
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(target_.Chosen(), nullptr);
  run_.Probe();
  EXPECT_EQ(run_.Outcome().result, RunOutcome::Result::kNotConnected);
  EXPECT_EQ(Explain(run_.Outcome()).detail, "no supported device found");
  ASSERT_TRUE(run_.Outcome().seen) << "what the bus held instead";
  EXPECT_EQ(run_.Outcome().seen->interfaces, 0u);
}

TEST_F(UpgradeTargetTest, OneDeviceOfTwoInterfacesIsWrittenWithoutAsking) {
  auto device = AddNamed("ONLY", 2);
  // nullopt would count as a cancel if the question came up, so a true result also shows that it
  // did not.
  ASSERT_TRUE(Choose(std::nullopt));
  EXPECT_TRUE(asked_.empty()) << "one physical device: nothing to ask";
  ASSERT_NE(target_.Chosen(), nullptr);
  EXPECT_EQ(target_.Chosen()->serial, "ONLY");
  run_.Probe();
  EXPECT_EQ(run_.Outcome().result, RunOutcome::Result::kReady);
  // Of the two interfaces the run takes the first.
  EXPECT_EQ(run_.Outcome().devicePath, device->PathOf(0));
}

TEST_F(UpgradeTargetTest, SeveralDevicesAreAskedAndTheChosenOneIsOpened) {
  auto first = AddNamed("FIRST");
  auto second = AddNamed("SECOND", 2);
  // Index 1 is the second row. SECOND has two interfaces but takes one row, so rows and interfaces
  // must not be mixed up when the answer is turned into a path.
  ASSERT_TRUE(Choose(1));
  ASSERT_EQ(asked_.size(), 1u);
  ASSERT_EQ(asked_[0].size(), 2u) << "one row per physical device";
  char ids[16];  // "vvvv:0023", with this build's vendor ID
  std::snprintf(ids, sizeof ids, "%04x:0023", unsigned{devices::kFamilyVendorId});
  // The columns in order: serial, location, product name, vendor and product ID.
  const ChooserRow expected = {u"SECOND", u"emu-2", u"Tarnix emulated device",
                               std::u16string(ids, ids + std::strlen(ids))};
  EXPECT_EQ(asked_[0][0][0], u"FIRST");
  EXPECT_EQ(asked_[0][1], expected);
  ASSERT_NE(target_.Chosen(), nullptr);
  EXPECT_EQ(target_.Chosen()->serial, "SECOND");
  run_.Probe();
  EXPECT_EQ(run_.Outcome().result, RunOutcome::Result::kReady);
  EXPECT_EQ(run_.Outcome().devicePath, second->PathOf(0));
  EXPECT_EQ(first->Record().opens, 0u) << "only the chosen device is opened";
}

// Makes a real choice first and cancels afterwards, since a cancel with nothing chosen before
// could not show that the earlier choice is kept.
TEST_F(UpgradeTargetTest, CancelLeavesTheRunAsItWas) {
  auto first = AddNamed("FIRST");
  auto second = AddNamed("SECOND");
  ASSERT_TRUE(Choose(1));
  EXPECT_FALSE(Choose(std::nullopt));
  EXPECT_EQ(asked_.size(), 2u);
  ASSERT_NE(target_.Chosen(), nullptr);
  EXPECT_EQ(target_.Chosen()->serial, "SECOND") << "the earlier choice stands";
  // Neither listing, choosing nor cancelling tries to open a device.
  EXPECT_EQ(first->Record().openAttempts + second->Record().openAttempts, 0u);
}

TEST_F(UpgradeTargetTest, ADeviceGoneAfterTheChoiceIsNotConnected) {
  AddNamed("FIRST");
  auto second = AddNamed("SECOND");
  // The device is still in the list the rows came from when it goes away, so the choice itself
  // succeeds and the loss shows up in Probe().
  beforeAnswer_ = [&] { second->Unplug(); };
  ASSERT_TRUE(Choose(1));
  run_.Probe();
  EXPECT_EQ(run_.Outcome().result, RunOutcome::Result::kNotConnected);
  // A probe that finds the device ready reports nothing to the observer; one that can't connect
  // calls Finished once, and that is the message seen here.
  ASSERT_EQ(view_.shown.size(), 1u);
  EXPECT_EQ(view_.shown[0], kMsgNotConnected);
  // Differs from "no supported device found" because the run was pointed at a particular device,
  // even though FIRST is still present.
  EXPECT_EQ(Explain(run_.Outcome()).detail, "the device is no longer present");
}

}  // namespace
