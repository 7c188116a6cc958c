// Turns SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl-C in the terminal
// the window was started from, a closed terminal) into a Qt signal on the
// user interface thread, so the window can close as its close box does: the
// run stops after the report in flight and every connection is closed.
//
// One instance at a time; it installs its handlers when made and puts the
// previous ones back when destroyed.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  QuitSignals();
  ~QuitSignals() override;
  bool Installed() const { return notifier_ != nullptr; }

 signals:
  void requested(int signalNumber);

 private:
  void Drain();

  int fds_[2] = {-1, -1};  // [0] read by the notifier, [1] written by the handler
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[3] = {};
};
