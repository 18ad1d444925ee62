/*
 * Keeps one process per user and id, and carries text from later starts to it. The constructor
 * tries the lock without waiting. Its holder clears any leftover socket and listens, a process
 * refused by a live holder only sets IsRunning, and any other failure goes into _problem. A sender
 * writes one framed message and waits for one byte. The server checks the peer's user and the
 * connection count, peeks until ReadFrame sees a whole frame or an oversized length, then
 * acknowledges, disconnects and emits messageReceived.
 */
#include "app/shell/SingleInstanceChannel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Shared/QelBase/QelTrace.h"

namespace {

const int kHeaderBytes = 4;
// Dynamic property set on a socket once it was answered or dropped; later reads and deadlines then
// do nothing.
const char kAnsweredProperty[] = "brellowAnswered";

// The id as a file name: letters, digits, '-', '_' and '.' kept.
QString FileName(const QString& id) {
  QString name;
  // Any other character, and any letter or digit outside ASCII, becomes '_', so "a/b.c" gives
  // "a_b.c". Only an empty id gives "instance"; an id made only of such characters gives
  // underscores.
  for (QChar c : id) name += (c.isLetterOrNumber() && c.unicode() < 128) || c == '-' || c == '_' || c == '.' ? c : '_';
  return name.isEmpty() ? QString("instance") : name;
}

QByteArray Frame(const QByteArray& bytes) {
  QByteArray frame(kHeaderBytes, '\0');
  quint32 length = static_cast<quint32>(bytes.size());
  // Most significant byte first: a length of 300 gives the header 00 00 01 2C.
  for (int i = 0; i < kHeaderBytes; ++i) frame[i] = static_cast<char>((length >> (8 * (kHeaderBytes - 1 - i))) & 0xff);
  return frame + bytes;
}

quint32 FrameLength(const char* header) {
  quint32 length = 0;
  for (int i = 0; i < kHeaderBytes; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
  return length;
}

}  // namespace

SingleInstanceChannel::SingleInstanceChannel(const QString& id, const QString& lockFolder, const QString& socketFolder,
                                             QObject* parent)
    : QObject(parent) {
  if (lockFolder.isEmpty()) {
    _problem = "no folder for the lock that only this user controls";
    return;
  }
  _lockPath = lockFolder + "/" + FileName(id) + ".lock";
  _socketPath = (socketFolder.isEmpty() ? lockFolder : socketFolder) + "/" + FileName(id) + ".socket";
  _lock.reset(new QLockFile(_lockPath));
  // Held for the life of the process: it never goes stale by age, only
  // when the process that wrote it is gone.
  _lock->setStaleLockTime(0);
  if (_lock->tryLock(0)) {
    Listen();
    return;
  }
  // Only a lock held by a live process counts as another instance. A permission or unknown error
  // leaves both IsRunning and HoldsLock false.
  if (_lock->error() == QLockFile::LockFailedError) {
    _running = true;
    return;
  }
  _problem = QString("the lock %1 could not be taken (error %2)").arg(_lockPath).arg(_lock->error());
}

SingleInstanceChannel::~SingleInstanceChannel() {
  if (_server != nullptr) _server->close();
}

bool SingleInstanceChannel::HoldsLock() const { return _lock != nullptr && _lock->isLocked(); }

bool SingleInstanceChannel::IsListening() const { return _server != nullptr && _server->isListening(); }

void SingleInstanceChannel::Listen() {
  // Qt refuses such a path too, but its message does not say why.
  if (QFile::encodeName(_socketPath).size() >= static_cast<int>(sizeof(sockaddr_un::sun_path))) {
    _problem = QString("the socket path %1 is longer than the system's limit of %2 bytes")
                   .arg(_socketPath)
                   .arg(sizeof(sockaddr_un::sun_path) - 1);
    return;
  }
  _server = new QLocalServer(this);
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  // Holding the lock, this process is the only one that may listen here:
  // a socket left by one that died goes.
  QLocalServer::removeServer(_socketPath);
  if (!_server->listen(_socketPath)) {
    _problem = QString("could not listen on %1: %2").arg(_socketPath, _server->errorString());
    return;
  }
  connect(_server, &QLocalServer::newConnection, this, &SingleInstanceChannel::OnNewConnection);
}

void SingleInstanceChannel::OnNewConnection() {
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    if (_connections >= kMaxConnections) {
      QEL_TRACE(QEL_TRACE_ERROR, "Single-instance channel: %d connections open, refusing another", _connections);
      socket->abort();
      socket->deleteLater();
      continue;
    }
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the connecting process's credentials from the kernel; when the call fails,
    // the zeroed peer logs user 0.
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != geteuid()) {
      QEL_TRACE(QEL_TRACE_ERROR, "Single-instance channel: refused a connection from user %ld",
                static_cast<long>(peer.uid));
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++_connections;
    // The count falls when the socket object is deleted, whether through the disconnected handler
    // or Drop; refused sockets are never counted.
    connect(socket, &QObject::destroyed, this, [this]() { --_connections; });
    // Caps buffered bytes at one full frame, so a peer cannot grow memory beyond that, and peek in
    // OnReadyRead sees at most this much.
    socket->setReadBufferSize(kHeaderBytes + kMaxMessageBytes);
    // A child of the socket, so it goes with it. It drops a connection that has not delivered a
    // whole frame within _readTimeoutMs.
    QTimer* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, socket]() { Drop(socket, "not complete within the time-out"); });
    deadline->start(_readTimeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { OnReadyRead(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Examined at once as well, in case the frame is already buffered; an empty buffer just yields
    // kFrameIncomplete.
    OnReadyRead(socket);
  }
}

SingleInstanceChannel::FrameState SingleInstanceChannel::ReadFrame(const QByteArray& received, QByteArray& message,
                                                                  quint32& length) {
  if (received.size() < kHeaderBytes) return kFrameIncomplete;
  length = FrameLength(received.constData());
  // Checked before the body arrives, so an oversized announcement is refused as soon as its header
  // is in: 00 01 00 01 announces 65537, which is over 65536.
  if (length > static_cast<quint32>(kMaxMessageBytes)) return kFrameTooLong;
  if (received.size() - kHeaderBytes < static_cast<int>(length)) return kFrameIncomplete;
  message = received.mid(kHeaderBytes, static_cast<int>(length));
  return kFrameComplete;
}

void SingleInstanceChannel::OnReadyRead(QLocalSocket* socket) {
  // After the answer, further bytes are discarded rather than parsed as a second message.
  if (socket->property(kAnsweredProperty).toBool()) {
    socket->readAll();
    return;
  }
  // The read buffer holds at most one message and its length.
  QByteArray message;
  quint32 length = 0;
  // peek leaves the bytes in the buffer, so an incomplete frame keeps accumulating over readyRead
  // calls until ReadFrame sees it whole.
  switch (ReadFrame(socket->peek(kHeaderBytes + kMaxMessageBytes), message, length)) {
    case kFrameIncomplete: return;
    case kFrameTooLong:
      QEL_TRACE(QEL_TRACE_ERROR, "Single-instance channel: a message of %lu bytes is over the limit of %d",
                static_cast<unsigned long>(length), kMaxMessageBytes);
      Drop(socket, "too long");
      return;
    case kFrameComplete: break;
  }
  socket->readAll();
  socket->setProperty(kAnsweredProperty, true);
  for (QTimer* deadline : socket->findChildren<QTimer*>()) deadline->stop();
  // Answered first: whatever the message sets off may take a while, and
  // the sender only waits to know that it arrived.
  socket->write(&kAcknowledgement, 1);
  // disconnectFromServer lets the pending acknowledgement be written before closing; the
  // disconnected signal then deletes the socket.
  socket->disconnectFromServer();
  QEL_TRACE(QEL_TRACE_DEBUG, "Single-instance channel: a message of %d bytes", message.size());
  emit messageReceived(QString::fromUtf8(message));
}

void SingleInstanceChannel::Drop(QLocalSocket* socket, const char* reason) {
  if (socket->property(kAnsweredProperty).toBool()) return;
  QEL_TRACE(QEL_TRACE_ERROR, "Single-instance channel: message refused (%s)", reason);
  socket->setProperty(kAnsweredProperty, true);
  socket->abort();
  socket->deleteLater();
}

bool SingleInstanceChannel::SendMessage(const QString& message, int timeoutMs) {
  QByteArray bytes = message.toUtf8();
  if (_socketPath.isEmpty() || bytes.size() > kMaxMessageBytes) return false;
  QElapsedTimer clock;
  clock.start();
  // The time left of the whole budget, never below 0, so no wait gets a negative value, which Qt
  // reads as no time-out. With 5000 ms and 1200 spent connecting, the next wait gets 3800.
  auto left = [&]() { return static_cast<int>(qMax<qint64>(0, timeoutMs - clock.elapsed())); };
  QLocalSocket socket;
  socket.connectToServer(_socketPath);
  if (!socket.waitForConnected(left())) {
    QEL_TRACE(QEL_TRACE_WARNING, "Single-instance channel: no connection to %s: %s", qPrintable(_socketPath),
              qPrintable(socket.errorString()));
    return false;
  }
  socket.write(Frame(bytes));
  while (socket.bytesToWrite() > 0) {
    if (left() == 0 || !socket.waitForBytesWritten(left())) {
      QEL_TRACE(QEL_TRACE_WARNING, "Single-instance channel: the message could not be sent: %s",
                qPrintable(socket.errorString()));
      return false;
    }
  }
  while (socket.bytesAvailable() < 1) {
    if (left() == 0 || !socket.waitForReadyRead(left())) {
      QEL_TRACE(QEL_TRACE_WARNING, "Single-instance channel: no acknowledgement within %d ms", timeoutMs);
      return false;
    }
  }
  char answer = 0;
  socket.read(&answer, 1);
  return answer == kAcknowledgement;
}
