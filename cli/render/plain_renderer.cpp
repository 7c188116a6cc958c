/*
 * Turns events into lines for people. Most go to standard error; help, version, lists and station
 * records go to standard output, where lists and records give way to the JSON form under --json.
 * Events of a run pass through EventLine, which falls silent while a station's board shows the
 * same things, whereas faults go round it. What was last told about waiting and progress is
 * remembered so that repeats are skipped. Concluded comes after all other events, since it prints
 * the program's last line.
 */
#include "plain_renderer.h"

#include <cstdio>

#include "app/device_inventory.h"
#include "devices/device_table.h"
#include "json_writer.h"
#include "output.h"

namespace {

// "LABEL: upgrading 1209:0023 serial=S location=L name=N"
std::string StartText(const StartEvent& e) {
  const Device& d = *e.device;
  return d.Label() + ": " + (e.dryRun ? "checking" : "upgrading") + " " + d.Ids() +
         " serial=" + d.serial + " location=" + d.location + " name=" + d.productName;
}

// "LABEL: MESSAGE (DETAIL)", or the station's words for a unit it did not write.
std::string ResultText(const ResultEvent& e) {
  const std::string label = e.identity.Label();
  // Refused and unknown are handled before the general case because they have wording of their own
  // and do not use the event's message.
  if (e.result == "refused") return label + ": refused (" + e.detail + ")";
  if (e.result == "unknown") {
    return label +
           ": unknown: the log holds its start and no result (an earlier run stopped, or could "
           "not write the log, while writing it; started " +
           e.started.value_or("") + ")";
  }
  std::string text = label + ": " + e.message.value_or("");
  // The bracket appears only with a reason, and the note on a partial image sits inside it, so
  // without a reason that note is not shown.
  if (e.reason) {
    text += " (" + e.detail;
    if (e.partialImage) text += std::string("; ") + kPartialImage;
    text += ")";
  }
  return text;
}

// A station's result on standard output:
// "TIME RESULT PATH VID:PID serial=S location=L blocks=B/T seconds=S reason=R".
std::string ResultRecordLine(const ResultEvent& e) {
  const Identity& id = e.identity;
  std::string line = e.time + " " + e.result + " " + id.path + " " + id.vendorId + ":" +
                     id.productId + " serial=" + id.serial + " location=" + id.location;
  // Missing values drop their whole key, as in "blocks=120/480 seconds=3.250" against no such text
  // at all, so a reader should go by key and not by position after the location.
  if (e.blocks && e.totalBlocks) {
    line += " blocks=" + std::to_string(*e.blocks) + "/" + std::to_string(*e.totalBlocks);
  }
  if (e.seconds) line += " seconds=" + SecondsText(*e.seconds);
  if (e.reason) line += std::string(" reason=") + e.reason;
  return line;
}

std::string DeviceLine(const Device& d) {
  return d.path + "  " + d.Ids() + "  serial=" + d.serial + "  location=" + d.location +
         "  name=" + d.productName;
}

}  // namespace

void PlainRenderer::EventLine(const std::string& text) const {
  // Both conditions matter: an upgrade with a board still prints its lines, above the board, and a
  // station without one has no other place to show them.
  if (!(Station() && board_)) out::ErrorLine(text);
}

// A fault beside the runs (a log, counters, a recording, the trace) is told
// whatever --quiet says: a service run quiet has its journal for it.
void PlainRenderer::Fault(const FaultEvent& e) { out::FaultLine(e.text); }

void PlainRenderer::Concluded(const Verdict& v) {
  // The explanation goes first, so that what went wrong is read before the counts and the last
  // line.
  for (const std::string& line : v.explanation) out::ErrorLine(line);
  // A batch's count in words, before the tool's message (a human line: not
  // with --quiet, and on standard error, beside --json).
  const uint64_t batch = args_.count && *args_.count > v.devices ? *args_.count : v.devices;
  // The batch is the larger of the count asked for and the devices seen. With a count of 10, 8
  // devices and 7 complete, the line says "7 of 10 complete", so devices that never appeared are
  // still missed.
  if (v.batchLine && args_.all && batch > 0) {
    std::string line = std::to_string(v.complete) + " of " + std::to_string(batch) +
                       (args_.dryRun ? " ready" : " complete");
    for (size_t i = 0; i < v.notComplete.size(); ++i) {
      line += (i == 0 ? "; not complete: " : ", ") + v.notComplete[i];
    }
    out::ErrorLine(line);
  }
  // A station's units that did not complete, one a line: where, which, why.
  if (v.unitsNotCompleteCount > 0) {
    const uint64_t n = v.unitsNotCompleteCount;
    out::ErrorLine("Not complete: " + std::to_string(n) + (n == 1 ? " unit" : " units") +
                   " (slot, serial number, result):");
    for (const UnitNotComplete& u : v.unitsNotComplete) {
      out::ErrorLine("  " + u.place + "  " + (u.serial.empty() ? "-" : u.serial) + "  " +
                     u.result + (u.reason.empty() ? "" : ": " + u.reason) +
                     (u.completeLater ? " (written complete later)" : ""));
    }
    // The list may hold fewer units than were counted: with 25 counted and 20 listed, this says
    // "and 5 more".
    if (n > v.unitsNotComplete.size()) {
      out::ErrorLine("  and " + std::to_string(n - v.unitsNotComplete.size()) + " more");
    }
  }
  // Read after the lines above were handed over, so that those left out among them are counted.
  // The notice is a FaultLine because that kind is not itself left out when the queue is full.
  const out::LeftOut left = out::LinesLeftOut();
  for (const auto& [lines, stream] : {std::pair{left.output, "standard output"},
                                      std::pair{left.error, "standard error"}}) {
    if (lines > 0) {
      out::FaultLine("output: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                     " for " + stream + " left out: its reader did not keep up");
    }
  }
  // Must stay the final output here; an empty text means there is no last line.
  if (!v.lastLine.empty()) out::LastLine(v.lastLine);
}

void PlainRenderer::Help(const char* usage) {
  std::string_view text = usage;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);  // OutputLine ends it
  out::OutputLine(text);
}

void PlainRenderer::Version(const VersionFacts& facts) {
  char text[128];
  std::snprintf(text, sizeof text, "tarnix-upgrade-cli %s (vendor 0x%04x)", TARNIX_VERSION,
                facts.vendorId);
  out::OutputLine(text);
  // The image facts are used only when there is firmware.
  if (facts.firmware) {
    out::OutputLine("firmware " + std::to_string(facts.image.size) + " bytes, SHA-256 " +
                    facts.image.sha256 + ": " + facts.firmwareKind);
  } else {
    out::OutputLine("firmware: not available");
  }
}

void PlainRenderer::Listed(const Listing& listing) {
  const Inventory& inventory = listing.inventory;
  // Returns before the messages below too: an interrupted search that found nothing must not claim
  // that no device is there.
  if (listing.interrupted) return;
  if (!args_.json) {
    for (const Device& d : inventory.devices) {
      out::OutputLine(DeviceLine(d));
      // Starts at 1 because the device's own line stands for its first interface; a device with
      // one interface gets no extra lines.
      for (size_t i = 1; i < d.interfaces.size(); ++i) {
        out::OutputLine("    interface " + d.interfaces[i]);
      }
      if (!d.inTable) {
        out::OutputLine("    not served: one run serves at most " +
                        std::to_string(DeviceTable::kCapacity) + " HID interfaces");
      }
    }
  }
  // These two messages go to standard error and so are printed beside --json as well, without
  // mixing into its output.
  if (inventory.Overflows()) {
    out::ErrorLine(std::to_string(inventory.interfaceCount) +
                   " supported HID interfaces are present; one run serves at most " +
                   std::to_string(DeviceTable::kCapacity) + ".");
  }
  if (inventory.devices.empty()) out::ErrorLine("No supported device found.");
}

void PlainRenderer::Products(const ProductList& list) {
  if (args_.json) return;
  for (const auto& product : list.products) {
    out::OutputLine(list.vendorId + ":" + product.productId + "  " + product.name);
  }
}

void PlainRenderer::Waiting(const WaitingEvent& e) {
  // Someone at a terminal sees what the program waits for.
  // The count of those present is said again each time it changes.
  if (e.over || !out::StderrIsTerminal()) return;
  // The first event prints the full sentence, later ones only a changed count: 0, 1, 1 present
  // gives the sentence, then "1 present...", then nothing.
  if (waitShown_) {
    if (e.counted && e.present != waitPresentShown_) {
      out::ErrorLine(std::to_string(e.present) + " present...");
    }
  } else {
    const std::string what =
        e.counted ? e.what + " (" + std::to_string(e.present) + " present)" : e.what;
    out::ErrorLine("Waiting up to " + std::to_string(e.seconds) + " s for " + what + "...");
  }
  waitShown_ = true;
  // Stored even when nothing was printed, so the next event is compared with the latest count.
  waitPresentShown_ = e.present;
}

void PlainRenderer::Started(const StartEvent& e) { EventLine(StartText(e)); }

void PlainRenderer::Progressed(const ProgressEvent& e) {
  // Progress lines where nothing else shows progress: one each tenth.
  if (args_.json || board_ || Station()) return;
  // Integer division gives the tenth: 29 is 2 and 30 is 3. Percents 0, 4, 10, 17, 20 print at 0,
  // 10 and 20. A run's first event prints whatever its percent, and a percent that falls back
  // prints nothing.
  const int32_t tenth = e.percent / 10;
  const auto [last, first] = lastTenth_.try_emplace(e.run, tenth);
  if (!first && tenth <= last->second) return;
  last->second = tenth;
  char text[96];
  std::snprintf(text, sizeof text, ": progress %d%% (%d/%d blocks)", e.percent, e.blocks,
                e.totalBlocks);
  out::ErrorLine(e.device->Label() + text);
}

void PlainRenderer::Finished(const ResultEvent& e) {
  // Dropped so that the map holds only runs still under way.
  lastTenth_.erase(e.run);
  // The record goes straight to standard output, so it is written even when the board silences the
  // event lines below.
  if (Station() && !args_.json) out::OutputLine(ResultRecordLine(e));
  EventLine(ResultText(e));
  if (!e.nextStep.empty()) EventLine(e.nextStep);
  if (!e.fixCommand.empty()) EventLine("  " + e.fixCommand);
  // The channel text is extra detail, shown only with --verbose and when there is some.
  if (args_.verbose && !e.channelText.empty()) {
    EventLine(e.identity.Label() + ": channel: " + e.channelText);
  }
}

void PlainRenderer::Recorded(const RecordingEvent& e) {
  // A complete recording is ordinary news that --quiet hides; an incomplete one is a fault and is
  // told regardless.
  if (e.complete) {
    out::ErrorLine("recording: " + std::to_string(e.reports) + " reports written to " + e.path);
    return;
  }
  out::FaultLine("recording: " + e.path + " is incomplete (" +
                 (e.error.empty() ? std::to_string(e.dropped) +
                                        " reports left out: the file did not keep up"
                                  : "the file could not be written: " + e.error) +
                 "); " + std::to_string(e.reports) + " reports were written");
}

void PlainRenderer::Replayed(const ReplayEvent& e) { out::ErrorLine("replay: " + e.text); }

void PlainRenderer::StationOpened(const StationEvent& e) {
  EventLine("station " + e.host + ": waiting for units; image " + std::to_string(e.image.size) +
            " bytes, SHA-256 " + e.image.sha256 + (e.log.empty() ? "" : "; log " + e.log));
}

void PlainRenderer::Arrived(const UnitEvent& e) {
  const Device& d = *e.device;
  // A unit with an earlier result is announced as done and not as plugged in, so the operator
  // knows why no upgrade follows.
  if (e.earlier) {
    EventLine(d.Label() + ": done before the station started (" + *e.earlier +
              "); not written again");
  } else {
    EventLine(d.Label() + ": plugged in, " + d.Ids() + " serial=" + d.serial +
              " location=" + d.location);
  }
}

void PlainRenderer::Left(const UnitEvent& e) { EventLine(e.device->Label() + ": taken out"); }
