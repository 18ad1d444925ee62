/*
 * Delivers SIGTERM and SIGINT to the main thread as terminationRequested. The handler writes one
 * byte into a socket pair, and a QSocketNotifier on the read end calls onSignalled, which consumes
 * one byte and emits. The pair is file-level, so there is one watcher at a time.
 */
#include "app/shell/TerminationWatcher.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "Shared/QelBase/QelTrace.h"

namespace {

// The write end is all a signal handler may touch.
int gTerminationPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  // errno is saved and restored because the handler may interrupt code that is about to read it.
  const int saved = errno;
  char byte = 1;
  ssize_t written = write(gTerminationPipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminationPipe) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not watch for termination requests (errno %d)", errno);
    return;
  }
  QSocketNotifier* notifier = new QSocketNotifier(gTerminationPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &TerminationWatcher::onSignalled);
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

TerminationWatcher::~TerminationWatcher() {
  // The default handlers return before the descriptors close, so no late signal writes into a
  // closed one.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  for (int& fd : gTerminationPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void TerminationWatcher::onSignalled() {
  char byte;
  ssize_t read = ::read(gTerminationPipe[0], &byte, 1);
  (void)read;
  QEL_TRACE(QEL_TRACE_INFO, "Termination requested");
  emit terminationRequested();
}
