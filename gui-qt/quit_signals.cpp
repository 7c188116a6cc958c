/*
 * Carries a signal out of handler context into Qt's event loop: the handler writes the signal's
 * number into a socket pair, the notifier on the other end calls Drain, and Drain emits it.
 */
#include "quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
int g_writeFd = -1;  // the handler's end of the pair; -1 when none is installed

// Async-signal-safe: one byte, the signal's number, into the pair.
extern "C" void OnQuitSignal(int signalNumber) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  if (g_writeFd >= 0) {
    [[maybe_unused]] const ssize_t n = write(g_writeFd, &byte, 1);
  }
  // The write can change errno, which the interrupted code may be about to read.
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
  if (g_writeFd >= 0) return;  // another instance holds the handlers
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
  g_writeFd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
  for (int i = 0; i < 3; ++i) {
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, &previous_[i]);
  }
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  // Handlers go back before the descriptors close, so OnQuitSignal cannot write to a closed one.
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  g_writeFd = -1;
  notifier_.reset();
  close(fds_[0]);
  close(fds_[1]);
}

void QuitSignals::Drain() {
  unsigned char byte = 0;
  // Bytes already waiting give one emission with the last number: SIGINT then SIGTERM emits 15
  // once.
  int last = 0;
  while (read(fds_[0], &byte, 1) == 1) last = byte;
  if (last != 0) emit requested(last);
}
