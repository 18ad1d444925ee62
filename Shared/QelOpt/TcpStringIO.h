#ifndef BRELLOW_SHARED_QELOPT_TCPSTRINGIO_H
#define BRELLOW_SHARED_QELOPT_TCPSTRINGIO_H

#include <cstddef>
#include <memory>
#include <string>

class AbortCallback;

// Length-framed strings over a connected TCP socket: a 16-bit big-endian
// length, then the bytes. Non-blocking steps the caller repeats as the
// socket allows, and blocking loops with a time-out and an abort callback.
// The socket stays the caller's. One object carries one incoming and one
// outgoing string at a time. Part of the base library's socket layer; the
// program talks to no peer this way, so nothing outside the tests calls
// it.
class TcpStringIO {
 public:
  enum Status {
    STATUS_OK = 0,
    STATUS_PENDING = 1,  // would block, or the string is not complete yet
    STATUS_TIMEOUT = 2,
    STATUS_ERROR = 3,
    STATUS_CLOSED = 4,  // the peer closed the connection
    STATUS_ABORTED = 5
  };

  static constexpr size_t kMaxFramedLength = 65535;

  TcpStringIO(int socket, size_t maxStringLength);
  virtual ~TcpStringIO();
  TcpStringIO(const TcpStringIO&) = delete;
  TcpStringIO& operator=(const TcpStringIO&) = delete;

  // Forgets the incoming string and drops the outgoing one.
  void Reset();

  // Reads what the socket has; with `readOnce` a single pass. A complete
  // string stays in the object (and is reported at once) until Reset.
  Status readStringNonBlocking(bool readOnce);
  Status ReadStringNonBlocking() { return readStringNonBlocking(false); }
  bool HasReadString() const;
  const std::string& GetReadString() const;
  Status ReadStringBlocking(std::string& out, int timeoutMs, AbortCallback* abort);

  // Frames the string for sending. Refused (false, logged) while another
  // outgoing string is held or when the string is longer than the limit.
  bool SetWriteString(const char* data, size_t length);
  bool SetWriteString(const std::string& text) { return SetWriteString(text.data(), text.size()); }
  bool HasPendingOutboundString() const;
  bool HasWrittenString() const;
  // The pending string without its length field, and its length.
  size_t GetWriteString(std::string& out) const;
  Status writeBufferNonBlocking(bool unused);
  Status WriteStringNonBlocking() { return writeBufferNonBlocking(false); }
  Status WriteStringBlocking(const char* data, size_t length, int timeoutMs, AbortCallback* abort);

  static Status ReadString(int socket, std::string& out, int timeoutMs);
  static Status WriteString(int socket, const char* data, size_t length, int timeoutMs);
  static Status WriteString(int socket, const std::string& text, int timeoutMs);

 protected:
  virtual long Recv(void* buffer, int size);
  virtual long Send(const void* data, int size);
  virtual Status Select(bool forRead, int timeoutMs);

 private:
  size_t _maxStringLength;
  int _socket;
  unsigned char _sizeBuffer[2] = {0, 0};
  size_t _sizeBytesRead = 0;
  size_t _stringInLength = 0;
  std::string _stringIn;
  std::unique_ptr<unsigned char[]> _outboundBuffer;
  size_t _outboundPosition = 0;
  size_t _outboundBufferSize = 0;
};

#endif
