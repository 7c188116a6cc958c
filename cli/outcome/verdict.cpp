/*
 * Builds the verdicts that commands end with, taking the exit status from the reason's table row.
 */
#include "verdict.h"

Verdict VerdictFor(Reason reason, const std::string& lastLine) {
  Verdict v;
  v.status = ExitStatusOf(reason);
  v.reason = reason;
  v.lastLine = lastLine;
  return v;
}

Verdict Refusal(Reason reason, const std::string& why, const std::string& lastLine) {
  // With no separate last line, the cause itself becomes the last line.
  if (lastLine.empty()) return VerdictFor(reason, why);
  Verdict v = VerdictFor(reason, lastLine);
  v.explanation.push_back(why);
  v.summaryMessage = why;
  return v;
}

Verdict OutputVerdict() {
  Verdict v;
  v.outputIsResult = true;
  return v;
}
