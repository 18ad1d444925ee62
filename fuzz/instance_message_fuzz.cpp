// What a later start sends the running instance over the single-instance
// channel, as received so far: a whole message is taken exactly as its
// length says, a length over the cap is refused before its bytes arrive,
// and anything shorter waits for more.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "app/shell/SingleInstanceChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(2 * SingleInstanceChannel::kMaxMessageBytes)) return 0;
  QByteArray received(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QByteArray message;
  quint32 length = 0;
  SingleInstanceChannel::FrameState state = SingleInstanceChannel::ReadFrame(received, message, length);
  if (size < 4) {
    if (state != SingleInstanceChannel::kFrameIncomplete) abort();
    return 0;
  }
  uint32_t announced = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
  if (length != announced) abort();
  if (announced > static_cast<uint32_t>(SingleInstanceChannel::kMaxMessageBytes)) {
    if (state != SingleInstanceChannel::kFrameTooLong) abort();
  } else if (size - 4 >= announced) {
    if (state != SingleInstanceChannel::kFrameComplete || message != received.mid(4, static_cast<int>(announced)))
      abort();
    QString::fromUtf8(message);
  } else if (state != SingleInstanceChannel::kFrameIncomplete) {
    abort();
  }
  return 0;
}
