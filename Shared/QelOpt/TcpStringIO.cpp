/*
 * Sends and receives strings over a TCP socket, each framed as a two-byte big-endian length
 * followed by the bytes. Reading is resumable: readStringNonBlocking gathers the length bytes and
 * then the body, keeping partial progress in members between calls. Writing builds the whole frame
 * once in SetWriteString, and writeBufferNonBlocking sends it from the saved position. The
 * blocking variants wait through poll-based Select in steps short enough to consult an
 * AbortCallback, against a tick-count deadline. The socket is never closed here; Reset clears the
 * per-string state.
 */
#include "Shared/QelOpt/TcpStringIO.h"

#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/AbortCallback.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Upper bound of one body read; each recv fills a stack buffer of this size.
constexpr int kReadChunk = 4096;

// Casting the unsigned difference to signed survives tick-counter wrap. Example: deadline 5 with
// the tick at 0xFFFFFFFE gives 7 ms left; a passed deadline gives a negative value.
int32_t MsLeft(uint32_t deadline) { return static_cast<int32_t>(deadline - _Port_GetTickCount()); }

// The longest single wait: the callback's check interval, else the whole
// time-out.
int WaitStep(AbortCallback* abort, int timeoutMs) {
  int interval = abort ? abort->GetCheckIntervalMs() : 0;
  return interval > 0 ? interval : timeoutMs;
}

}  // namespace

// The socket is only recorded, not taken over.
TcpStringIO::TcpStringIO(int socket, size_t maxStringLength) : _maxStringLength(maxStringLength), _socket(socket) {}

// Reset frees the outbound buffer and the string state only; the socket stays open.
TcpStringIO::~TcpStringIO() { Reset(); }

// Needed between two strings read through one object; otherwise the read state still reports the
// last string as complete and nothing new is read.
void TcpStringIO::Reset() {
  _sizeBuffer[0] = _sizeBuffer[1] = 0;
  _sizeBytesRead = 0;
  _stringInLength = 0;
  _stringIn.clear();
  _outboundBuffer.reset();
  _outboundPosition = 0;
  _outboundBufferSize = 0;
}

long TcpStringIO::Recv(void* buffer, int size) { return recv(_socket, buffer, static_cast<size_t>(size), 0); }

long TcpStringIO::Send(const void* data, int size) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal.
  return send(_socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
}

TcpStringIO::Status TcpStringIO::Select(bool forRead, int timeoutMs) {
  pollfd entry;
  entry.fd = _socket;
  entry.events = forRead ? (POLLIN | POLLPRI) : (POLLOUT | POLLPRI);
  entry.revents = 0;
  // A negative time-out becomes 0, a pure check, because poll would otherwise wait without limit.
  int result = poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (result == 0) return STATUS_TIMEOUT;
  if (result < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "TcpStringIO::Select: Error at select(): %d", errno);
    return STATUS_ERROR;
  }
  if (entry.revents & POLLNVAL) {
    QEL_TRACE(QEL_TRACE_ERROR, "TcpStringIO::Select: Error at select(): %d", EBADF);
    return STATUS_ERROR;
  }
  // Urgent data is treated as a failure for reads and writes alike.
  if (entry.revents & POLLPRI) {
    QEL_TRACE(QEL_TRACE_ERROR, "TcpStringIO::Select: Exception reported in select(): %d", errno);
    return STATUS_ERROR;
  }
  // A hang-up still lets a reader collect what arrived before it and
  // learn of the close from the read itself.
  short wanted = forRead ? (POLLIN | POLLHUP) : POLLOUT;
  if (entry.revents & wanted) return STATUS_OK;
  if (entry.revents & (POLLERR | POLLHUP)) {
    QEL_TRACE(QEL_TRACE_ERROR, "TcpStringIO::Select: Exception reported in select(): %d", errno);
    return STATUS_ERROR;
  }
  QEL_TRACE(QEL_TRACE_ERROR, "TcpStringIO::Select: Weird case in select()");
  return STATUS_ERROR;
}

// With readOnce, a call makes the length reads plus a single body read, so the caller can wait
// again between reads. Without it, reading continues until the string is complete or the socket
// would block.
TcpStringIO::Status TcpStringIO::readStringNonBlocking(bool readOnce) {
  do {
    while (_sizeBytesRead < 2) {
      long got = Recv(_sizeBuffer + _sizeBytesRead, static_cast<int>(2 - _sizeBytesRead));
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return STATUS_PENDING;
        QEL_TRACE(QEL_TRACE_ERROR, "ReadMessage(): socket failure while reading message size: %d", errno);
        return STATUS_ERROR;
      }
      if (got == 0) return STATUS_CLOSED;
      _sizeBytesRead += static_cast<size_t>(got);
      if (_sizeBytesRead == 2) {
        // Example: the bytes 0x01 0x2C announce 300 bytes.
        _stringInLength = (static_cast<size_t>(_sizeBuffer[0]) << 8) | _sizeBuffer[1];
        // An over-long announcement fails before any body byte is read, and nothing is reset.
        if (_stringInLength > _maxStringLength) {
          QEL_TRACE(QEL_TRACE_ERROR, "ReadMessage(): incoming string is too long: %ld",
                    static_cast<long>(_stringInLength));
          return STATUS_ERROR;
        }
        _stringIn.reserve(_stringInLength);
      }
    }
    // Reads never ask for more than the missing count, so the string
    // cannot outgrow its announced length.
    if (_stringIn.length() == _stringInLength) break;
    char chunk[kReadChunk];
    size_t missing = _stringInLength - _stringIn.length();
    // Example: 5000 announced bytes arrive through reads of at most 4096 and then 904.
    int wanted = missing < sizeof chunk ? static_cast<int>(missing) : kReadChunk;
    long got = Recv(chunk, wanted);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return STATUS_PENDING;
      QEL_TRACE(QEL_TRACE_ERROR, "ReadMessage(): socket failure while reading message: %d", errno);
      return STATUS_ERROR;
    }
    if (got == 0) return STATUS_CLOSED;
    _stringIn.append(chunk, static_cast<size_t>(got));
  } while (!readOnce);
  // A zero-length string is complete as soon as both length bytes are in.
  return HasReadString() ? STATUS_OK : STATUS_PENDING;
}

bool TcpStringIO::HasReadString() const { return _sizeBytesRead == 2 && _stringIn.length() == _stringInLength; }

const std::string& TcpStringIO::GetReadString() const {
  QEL_ASSERT(HasReadString());
  return _stringIn;
}

// Example: a 10000 ms time-out with a callback interval of 500 ms gives waits of at most 500 ms,
// with MustAbort asked before and after each one.
TcpStringIO::Status TcpStringIO::ReadStringBlocking(std::string& out, int timeoutMs, AbortCallback* abort) {
  out.clear();
  int step = WaitStep(abort, timeoutMs);
  uint32_t deadline = _Port_GetTickCount() + static_cast<uint32_t>(timeoutMs);
  while (true) {
    if (abort && abort->MustAbort()) {
      QEL_TRACE(QEL_TRACE_DEBUG, "ReadStringBlocking(): MustAbort() true");
      out.clear();
      return STATUS_ABORTED;
    }
    int32_t left = MsLeft(deadline);
    if (left < 1) return STATUS_TIMEOUT;
    Status ready = Select(true, step < left ? step : left);
    // A timed-out step only means that step ended; the loop then checks the abort and the deadline
    // again.
    if (ready == STATUS_TIMEOUT) continue;
    if (ready != STATUS_OK) return STATUS_ERROR;
    if (abort && abort->MustAbort()) {
      QEL_TRACE(QEL_TRACE_DEBUG, "ReadStringBlocking(): MustAbort() true");
      out.clear();
      return STATUS_ABORTED;
    }
    // Select reported data, so one read round is made. PENDING goes back to waiting, with the
    // partial string kept in the members.
    Status status = readStringNonBlocking(true);
    switch (status) {
      case STATUS_OK:
        // The string also stays in the object; reading the next one needs Reset first.
        out = _stringIn;
        return STATUS_OK;
      case STATUS_PENDING:
        continue;
      case STATUS_ERROR:
        return status;
      case STATUS_CLOSED:
        if (HasReadString()) out = _stringIn;
        return status;
      default:
        QEL_ASSERT(false);
        return STATUS_ERROR;
    }
  }
}

bool TcpStringIO::SetWriteString(const char* data, size_t length) {
  // Only one frame may be outstanding: a buffer left by an unfinished or failed write makes this
  // return false until Reset.
  QEL_ASSERT(NULL == _outboundBuffer && 0 == _outboundBufferSize);
  size_t stringLength = length;
  QEL_ASSERT(stringLength <= _maxStringLength);
  // Replacing a half-sent string, or a length the 16-bit field cannot
  // carry, would put a broken frame on the wire.
  if (_outboundBuffer || stringLength > _maxStringLength || stringLength > kMaxFramedLength ||
      (!data && length > 0))
    return false;
  // Example: 300 bytes give a 302-byte buffer that starts with 0x01 0x2C.
  _outboundBufferSize = length + 2;
  _outboundBuffer.reset(new unsigned char[_outboundBufferSize]);
  _outboundBuffer[0] = static_cast<unsigned char>(length >> 8);
  _outboundBuffer[1] = static_cast<unsigned char>(length & 0xFF);
  if (length > 0) std::memcpy(_outboundBuffer.get() + 2, data, length);
  _outboundPosition = 0;
  return true;
}

bool TcpStringIO::HasPendingOutboundString() const {
  return _outboundBuffer && _outboundPosition < _outboundBufferSize;
}

bool TcpStringIO::HasWrittenString() const { return _outboundBuffer && _outboundPosition == _outboundBufferSize; }

// Returns the payload without its two length bytes. It is empty once sending has finished and the
// buffer has been released.
size_t TcpStringIO::GetWriteString(std::string& out) const {
  QEL_ASSERT(HasPendingOutboundString());
  out.clear();
  if (!HasPendingOutboundString()) return 0;
  out.assign(reinterpret_cast<const char*>(_outboundBuffer.get()) + 2, _outboundBufferSize - 2);
  return out.size();
}

TcpStringIO::Status TcpStringIO::writeBufferNonBlocking(bool) {
  if (!_outboundBuffer) return STATUS_ERROR;
  // Partial sends advance _outboundPosition, so a PENDING return resumes where the previous call
  // stopped.
  while (_outboundPosition < _outboundBufferSize) {
    long sent = Send(_outboundBuffer.get() + _outboundPosition,
                     static_cast<int>(_outboundBufferSize - _outboundPosition));
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return STATUS_PENDING;
      QEL_TRACE(QEL_TRACE_ERROR, "TcpStringIO::writeBufferNonBlocking: socket failure while sending: %d", errno);
      return STATUS_ERROR;
    }
    _outboundPosition += static_cast<size_t>(sent);
  }
  // Releasing the buffer on completion lets SetWriteString accept the next string.
  _outboundBuffer.reset();
  _outboundPosition = 0;
  _outboundBufferSize = 0;
  return STATUS_OK;
}

TcpStringIO::Status TcpStringIO::WriteStringBlocking(const char* data, size_t length, int timeoutMs,
                                                     AbortCallback* abort) {
  int step = WaitStep(abort, timeoutMs);
  uint32_t deadline = _Port_GetTickCount() + static_cast<uint32_t>(timeoutMs);
  if (!SetWriteString(data, length)) return STATUS_ERROR;
  while (true) {
    if (abort && abort->MustAbort()) return STATUS_ABORTED;
    int32_t left = MsLeft(deadline);
    // On a time-out, an abort or an error, the frame stays buffered in the object.
    if (left < 1) return STATUS_TIMEOUT;
    Status ready = Select(false, step < left ? step : left);
    if (ready == STATUS_TIMEOUT) continue;
    if (ready != STATUS_OK) return STATUS_ERROR;
    if (abort && abort->MustAbort()) return STATUS_ABORTED;
    Status status = writeBufferNonBlocking(false);
    if (status == STATUS_PENDING) continue;
    return status;
  }
}

TcpStringIO::Status TcpStringIO::ReadString(int socket, std::string& out, int timeoutMs) {
  // A fresh object for each call, so no read or write state carries over. Reads stop at the
  // frame's end, leaving the next frame on the socket, which stays open.
  TcpStringIO io(socket, kMaxFramedLength);
  return io.ReadStringBlocking(out, timeoutMs, nullptr);
}

TcpStringIO::Status TcpStringIO::WriteString(int socket, const char* data, size_t length, int timeoutMs) {
  TcpStringIO io(socket, kMaxFramedLength);
  return io.WriteStringBlocking(data, length, timeoutMs, nullptr);
}

TcpStringIO::Status TcpStringIO::WriteString(int socket, const std::string& text, int timeoutMs) {
  return WriteString(socket, text.data(), text.size(), timeoutMs);
}
