// The command line (cli_fixture.h): a batch never counts one device done for
// another, the table's limit counts interfaces, identity texts reach the
// terminal printable, and the system's own reason names a failure for want
// of descriptors, memory or threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// The path list shows first for a device, "    interface PATH" for the rest.
std::vector<std::string> ListedPaths(const Result& list) {
  std::vector<std::string> paths;
  for (const auto& line : list.outLines()) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string rest = line.substr(start);
    if (rest.rfind("interface ", 0) == 0) {
      paths.push_back(rest.substr(10));
    } else if (start == 0) {
      paths.push_back(rest.substr(0, rest.find("  ")));
    }
  }
  return paths;
}

TEST_F(Cli, DevicesAtOneLocationWithOtherSerialNumbersAreEachWritten) {
  const std::string emulate = "--emulate=location=X,serial=A,received=" + Received() +
                              ";location=X,serial=B,received=" + Received();
  const Result all = Run({"upgrade", "--all", "--json", emulate});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.events("result").size(), 2u);
  EXPECT_TRUE(SameBytes(ReadFile(Received(1)), Firmware()));
  EXPECT_TRUE(SameBytes(ReadFile(Received(2)), Firmware()));

  const Result list = Run({"list", emulate});
  const std::vector<std::string> paths = ListedPaths(list);
  ASSERT_EQ(paths.size(), 2u) << list.out;
  for (int n = 1; n <= 2; ++n) unlink(Received(n).c_str());
  const Result second = Run({"upgrade", "--json", emulate, "--device", paths[1]});
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(second.events("result").size(), 1u);
  EXPECT_EQ(second.events("result")[0]["serial"], "B") << "the device written is the one named";
  EXPECT_FALSE(Exists(Received(1)));
  EXPECT_TRUE(SameBytes(ReadFile(Received(2)), Firmware()));
}

// The table of one run holds the first 50 supported interfaces: a device
// whose interfaces straddle its end is served through those inside it, and
// refused as honestly as a batch beyond it through one outside it.
TEST_F(Cli, AnInterfaceBeyondTheTableIsRefusedAsTooMany) {
  const std::string emulate = "--emulate=count=17,interfaces=3,received=" + Received();
  const std::vector<std::string> paths = ListedPaths(Run({"list", emulate}));
  ASSERT_EQ(paths.size(), 51u);
  const Result beyond = Run({"upgrade", "--json", "--verbose", emulate, "--device", paths[50]});
  EXPECT_EQ(beyond.status, 1) << beyond.err;
  EXPECT_EQ(beyond.lastErrLine(), "Failed to update.");
  EXPECT_NE(beyond.err.find("not served: one run serves at most 50 HID interfaces"),
            std::string::npos)
      << beyond.err;
  EXPECT_EQ(CountReports(beyond, "26"), 0);
  ASSERT_EQ(beyond.events("summary").size(), 1u);
  EXPECT_EQ(beyond.events("summary")[0]["reason"], "too-many-devices");

  const Result inside = Run({"upgrade", emulate, "--device", paths[49]});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_TRUE(SameBytes(ReadFile(Received(17)), Firmware()));
  const Result serial = Run({"upgrade", emulate, "--serial", "EMU0017"});
  EXPECT_EQ(serial.status, 0) << "its first interface is inside: " << serial.err;
}

// Overlong forms and C1 controls pass byte filters; decoded, they are
// refused or dropped before any line is made of them.
TEST_F(Cli, IdentityTextsNeverCarryTerminalControls) {
  const std::string emulate =
      "--emulate=name=\xC0\x9B[31mRed,serial=\xC2\x9B"
      "2JS1";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"list", emulate}, {"list", "--json", emulate}, {"upgrade", emulate}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find('\x1B'), std::string::npos) << *text;
      EXPECT_EQ(text->find("\xC2\x9B"), std::string::npos) << "no C1 CSI: " << *text;
    }
    EXPECT_NE((r.out + r.err).find("S1"), std::string::npos) << "the printable rest stays";
  }
}

// Out of descriptors at any point: the program starts and completes, or it
// fails naming the system's reason; never a bare "could not be opened", never
// a usage error.
TEST_F(Cli, RunningOutOfDescriptorsIsNamedAsSuch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' run-time itself needs descriptors that the limit takes";
#endif
  int named = 0;
  for (int limit = 3; limit <= 24; ++limit) {
    const pid_t pid = Spawn({"upgrade", "--json", "--emulate"}, Stdout::kFile, -1, false, -1,
                            "ulimit -n " + std::to_string(limit));
    ASSERT_GT(pid, 0);
    const Result r = Wait(pid);
    if (r.status == 0) continue;
    EXPECT_TRUE(r.status == 1 || r.status == 2) << limit << ": " << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << limit << "\n" << r.err;
    EXPECT_EQ(r.err.find("could not be opened)"), std::string::npos) << limit << "\n" << r.err;
    ++named;
  }
  EXPECT_GT(named, 0) << "no limit was tight enough to test anything";
}

// An emulated device's thread that the system refuses is no usage error.
TEST_F(Cli, AnEmulatedDeviceWithoutAThreadIsAFailureNotAUsageError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' run-time needs more address space than the limit leaves";
#else
  // Threads get stacks of 256 MiB under a 2 GiB address space: the 256
  // devices' threads cannot all be had.
  const pid_t pid = Spawn({"upgrade", "--all", "--json", "--emulate=count=256"}, Stdout::kFile, -1,
                          false, -1, "ulimit -s 262144 && ulimit -v 2097152");
  ASSERT_GT(pid, 0);
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("its thread could not be started (Cannot allocate memory"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.lastErrLine(), "Failed to update.");
  ASSERT_EQ(r.events("summary").size(), 1u) << r.out;
  EXPECT_EQ(r.events("summary")[0]["reason"], "not-started");
#endif
}

}  // namespace
