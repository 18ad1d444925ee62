/*
 * Builds Chromium's command-line switches from the environment before Qt WebEngine starts. It
 * keeps any flags the user already set and appends the no-sandbox and no-GPU switches when they
 * apply. To detect Xvfb, it maps DISPLAY to its socket path, finds that socket's inodes in
 * /proc/net/unix, and looks for an Xvfb process holding one of them.
 */
#include "app/ui/WebEngineEnvironment.h"

#include "Shared/QelBase/QelTrace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>

#include <unistd.h>

#include <cstdlib>

void WebEngineEnvironment::Prepare() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (geteuid() == 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "Running as root: the sign-in view runs without Chromium's sandbox");
    flags += " --no-sandbox";
  }
  if (UnderXvfb()) flags += " --disable-gpu";
  // trimmed() drops the leading space an empty variable would leave, so " --disable-gpu" becomes
  // "--disable-gpu".
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

bool WebEngineEnvironment::UnderXvfb() {
  // ":99", "unix:99.0": a local display, whose server listens on the socket
  // "/tmp/.X11-unix/X99" (and on its abstract twin). The server may have
  // picked its number itself (-displayfd), so the number is found through
  // the socket, not through the server's arguments.
  const QByteArray display = qgetenv("DISPLAY");
  const int colon = display.lastIndexOf(':');
  // Only ":N" or "unix:N" pass; a host name before the colon means a remote display.
  if (colon < 0 || (colon > 0 && display.left(colon) != "unix")) return false;
  QByteArray number = display.mid(colon + 1);
  const int dot = number.indexOf('.');
  if (dot >= 0) number.truncate(dot);
  if (number.isEmpty()) return false;
  const QByteArray path = "/tmp/.X11-unix/X" + number;

  QSet<QByteArray> sockets;
  QFile unixSockets(QStringLiteral("/proc/net/unix"));
  if (!unixSockets.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : unixSockets.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // Field 6 is the inode and field 7 the path; lines without a path have fewer fields.
    if (fields.size() < 8) continue;
    const QByteArray& name = fields.at(7);
    if (name == path || name == '@' + path) sockets.insert("socket:[" + fields.at(6) + ']');
  }
  if (sockets.isEmpty()) return false;

  const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& process : processes) {
    if (!process.at(0).isDigit()) continue;
    const QString folder = QStringLiteral("/proc/") + process;
    QFile commandLine(folder + QStringLiteral("/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly)) continue;
    // Only argv[0] is compared, whether it is bare or carries a path.
    const QByteArray program = commandLine.read(4096).split('\0').first();
    if (program != "Xvfb" && !program.endsWith("/Xvfb")) continue;
    const QString descriptors = folder + QStringLiteral("/fd/");
    for (const QString& descriptor : QDir(descriptors).entryList(QDir::Files | QDir::System)) {
      char target[64];
      // An open socket's descriptor links to "socket:[inode]", the form built above. readlink does
      // not end the text with a null, so its returned length is used.
      const ssize_t size = readlink(QFile::encodeName(descriptors + descriptor).constData(), target, sizeof target);
      if (size > 0 && sockets.contains(QByteArray(target, static_cast<int>(size)))) return true;
    }
  }
  return false;
}
