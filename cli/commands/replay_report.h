// After an upgrade on devices that replay a recording (--emulate=replay=FILE):
// each device's summary on standard error, "replay: device 1 ...", and with
// --json a "replay" event, so that a test or a maintainer sees at once
// whether the run met the device as recorded.
#pragma once

void ReportReplays(bool json);
