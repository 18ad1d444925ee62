#ifndef BRELLOW_APP_SHELL_SINGLEINSTANCECHANNEL_H
#define BRELLOW_APP_SHELL_SINGLEINSTANCECHANNEL_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One instance per user session, and a channel from a later start to it.
// The first process takes a lock file held for its whole life and listens
// on a local socket that only the user can open; a later process finds the
// lock held and can send the first one text messages.
//
// A message is a 4-byte big-endian length followed by that many bytes of
// UTF-8; the receiver answers one acknowledgement byte once the whole
// message arrived. A message longer than kMaxMessageBytes, one that is not
// complete within the read time-out, or one from another user is refused
// and the connection closed; the channel goes on serving.
class SingleInstanceChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxMessageBytes = 64 * 1024;
  static constexpr int kDefaultReadTimeoutMs = 5000;
  // Connections served at once; more are closed at once.
  static constexpr int kMaxConnections = 16;
  static constexpr char kAcknowledgement = 0x06;

  // Claims the lock `id` in `lockFolder`; the process that holds it listens
  // on a socket in `socketFolder` (`lockFolder` when empty), any other finds
  // IsRunning() true. Without a `lockFolder` there is no lock to claim.
  SingleInstanceChannel(const QString& id, const QString& lockFolder, const QString& socketFolder = QString(),
                        QObject* parent = nullptr);
  ~SingleInstanceChannel() override;

  // Whether another live process holds the lock: then this one must not
  // start, whether or not its message is answered.
  bool IsRunning() const { return _running; }
  // Whether this process holds the lock: then no other may start.
  bool HoldsLock() const;
  // Whether this process holds the lock and serves the channel.
  bool IsListening() const;
  // Why this process neither found another one nor serves the channel:
  // the lock or the socket could not be had. Empty otherwise. Construction
  // comes before the log exists, so the owner logs it.
  QString Problem() const { return _problem; }

  // Sends `message` to the process that holds the lock and waits, at most
  // `timeoutMs` in all, for its acknowledgement. Blocks the calling thread.
  bool SendMessage(const QString& message, int timeoutMs);

  void SetReadTimeoutMs(int milliseconds) { _readTimeoutMs = milliseconds; }

  QString LockPath() const { return _lockPath; }
  QString SocketPath() const { return _socketPath; }

  enum FrameState { kFrameIncomplete, kFrameComplete, kFrameTooLong };
  // What the bytes received so far on one connection hold: a whole message
  // (then in `message`, the bytes after it ignored), not yet one, or a
  // length over kMaxMessageBytes. `length` is the announced length once
  // the 4 bytes of it arrived.
  static FrameState ReadFrame(const QByteArray& received, QByteArray& message, quint32& length);

 signals:
  void messageReceived(const QString& message);

 private:
  void Listen();
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);
  void Drop(QLocalSocket* socket, const char* reason);

  QString _lockPath;
  QString _socketPath;
  std::unique_ptr<QLockFile> _lock;
  QLocalServer* _server = nullptr;
  bool _running = false;
  int _readTimeoutMs = kDefaultReadTimeoutMs;
  int _connections = 0;
  QString _problem;
};

#endif
