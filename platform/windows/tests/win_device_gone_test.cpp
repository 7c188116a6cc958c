// Which failure codes tell that a device went away: only on a handle that
// had written (a device that refuses writes from the start is not gone), and
// a path that leads nowhere when the device is opened again.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/error_codes.h"
#include "platform/windows/win_device_gone.h"

using platform::windows_hid::OpenFailureCode;
using platform::windows_hid::WriteFailureCode;

namespace {

constexpr uint32_t kGone = platform::error::kDeviceNotConnected;

TEST(WinDeviceGone, AWriteFailureMeansGoneOnlyOnAHandleThatWrote) {
  struct Case {
    DWORD code;
    uint32_t afterWriting;    // the handle had written before
    uint32_t onAFreshHandle;  // it never wrote
  } cases[] = {
      {ERROR_DEVICE_NOT_CONNECTED, kGone, kGone},
      {ERROR_OPERATION_ABORTED, kGone, ERROR_OPERATION_ABORTED},
      {ERROR_ACCESS_DENIED, kGone, ERROR_ACCESS_DENIED},
      {ERROR_BAD_COMMAND, kGone, ERROR_BAD_COMMAND},
      {ERROR_BROKEN_PIPE, kGone, ERROR_BROKEN_PIPE},
      {ERROR_NO_DATA, kGone, ERROR_NO_DATA},
      {ERROR_PIPE_NOT_CONNECTED, kGone, ERROR_PIPE_NOT_CONNECTED},
      // Failures of a device that is there keep their own code.
      {ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION},
      {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
      {ERROR_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER},
      {ERROR_SEM_TIMEOUT, ERROR_SEM_TIMEOUT, ERROR_SEM_TIMEOUT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteFailureCode(c.code, true), c.afterWriting) << c.code;
    EXPECT_EQ(WriteFailureCode(c.code, false), c.onAFreshHandle) << c.code;
  }
}

TEST(WinDeviceGone, OpeningAPathThatLeadsNowhereIsFileNotFound) {
  EXPECT_EQ(OpenFailureCode(ERROR_PATH_NOT_FOUND), platform::error::kFileNotFound);
  EXPECT_EQ(OpenFailureCode(ERROR_FILE_NOT_FOUND), platform::error::kFileNotFound);
  // No permission stays no permission: the user is told to fix it.
  EXPECT_EQ(OpenFailureCode(ERROR_ACCESS_DENIED), platform::error::kAccessDenied);
  EXPECT_EQ(OpenFailureCode(ERROR_SHARING_VIOLATION),
            static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
}

}  // namespace
