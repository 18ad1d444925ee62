/*
 * Tests TcpStringIO over a connected AF_UNIX stream socket pair: the code under test uses _fds[0],
 * and the test reads or writes raw bytes on _fds[1]. Each string on the wire is a two-byte
 * big-endian length followed by that many bytes, so lengths run from 0 to 65535. Static helpers
 * send or receive one whole string. An instance keeps partial progress between non-blocking calls,
 * holds a finished read until Reset and a pending write until it is fully sent, and enforces its
 * own maximum length.
 */
#include "Shared/QelOpt/AbortCallback.h"
#include "Shared/QelOpt/SocketUtilities.h"
#include "Shared/QelOpt/TcpStringIO.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class SocketPair : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, _fds), 0); }
  void TearDown() override {
    for (int fd : _fds)
      if (fd >= 0) close(fd);
  }
  void CloseWriter() {
    close(_fds[1]);
    _fds[1] = -1;
  }
  std::string ReadRaw(size_t count) {
    std::string bytes(count, '\0');
    // The test expects 0 from RecvFull once all count bytes have arrived within 2000 ms.
    EXPECT_EQ(SocketUtilities::RecvFull(_fds[1], &bytes[0], static_cast<int>(count), 0, 2000), 0);
    return bytes;
  }
  void SendRaw(const std::string& bytes) { ASSERT_EQ(send(_fds[1], bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }

  int _fds[2] = {-1, -1};
};

class AbortNow : public AbortCallback {
 public:
  int GetCheckIntervalMs() override { return 20; }
  // Always true, so a blocking read that checks it stops at the first check.
  bool MustAbort() override { return true; }
};

}  // namespace

TEST_F(SocketPair, FramingOnTheWire) {
  EXPECT_EQ(TcpStringIO::WriteString(_fds[0], "abc", 1000), TcpStringIO::STATUS_OK);
  // Length 3 as 0x00 0x03, then the bytes, with no terminator.
  EXPECT_EQ(ReadRaw(5), std::string("\x00\x03" "abc", 5));
  EXPECT_EQ(TcpStringIO::WriteString(_fds[0], std::string(), 1000), TcpStringIO::STATUS_OK);
  EXPECT_EQ(ReadRaw(2), std::string("\x00\x00", 2));

  SendRaw(std::string("\x00\x00", 2));
  // Pre-filled to show that an empty string replaces the old contents rather than being appended.
  std::string out = "stale";
  EXPECT_EQ(TcpStringIO::ReadString(_fds[0], out, 1000), TcpStringIO::STATUS_OK);
  EXPECT_EQ(out, "");
  // 0x01 0x02 is 1*256+2 = 258, matching the payload.
  SendRaw(std::string("\x01\x02", 2) + std::string(258, 'z'));
  EXPECT_EQ(TcpStringIO::ReadString(_fds[0], out, 1000), TcpStringIO::STATUS_OK);
  EXPECT_EQ(out, std::string(258, 'z'));
}

TEST_F(SocketPair, LongestStringsTravelWhole) {
  std::string longest(65535, 'q');
  // Marking both ends catches lost or shifted bytes at the largest length the two-byte prefix can
  // carry.
  longest[0] = 'A';
  longest[65534] = 'Z';
  // Written from another thread so the 65537 bytes need not fit in the socket buffer before the
  // reader starts.
  std::thread writer([&] { EXPECT_EQ(TcpStringIO::WriteString(_fds[1], longest, 5000), TcpStringIO::STATUS_OK); });
  std::string out;
  EXPECT_EQ(TcpStringIO::ReadString(_fds[0], out, 5000), TcpStringIO::STATUS_OK);
  writer.join();
  EXPECT_EQ(out, longest);
}

TEST_F(SocketPair, TooLongIncomingStringIsAnError) {
  // The instance limit of 256 is below the announced 300 (0x01 0x2c), so the read fails on the
  // prefix alone.
  TcpStringIO io(_fds[0], 256);
  SendRaw(std::string("\x01\x2c", 2));  // 300
  TraceCapture capture;
  ExpectedErrors expected("ReadMessage(): incoming string is too long");
  std::string out;
  EXPECT_EQ(io.ReadStringBlocking(out, 1000, nullptr), TcpStringIO::STATUS_ERROR);
  EXPECT_EQ(capture.Count("ReadMessage(): incoming string is too long: 300"), 1u);
}

TEST_F(SocketPair, PeerClosingMidStringEndsWithClosed) {
  // Announces 10 bytes but sends only 3 before closing.
  SendRaw(std::string("\x00\x0a" "abc", 5));
  CloseWriter();
  std::string out = "stale";
  EXPECT_EQ(TcpStringIO::ReadString(_fds[0], out, 1000), TcpStringIO::STATUS_CLOSED);
  EXPECT_EQ(out, "");
}

TEST_F(SocketPair, NonBlockingReadsCollectAStringAsItArrives) {
  ASSERT_TRUE(SocketUtilities::SetSocketBlocking(_fds[0], false));
  TcpStringIO io(_fds[0], 1000);
  EXPECT_EQ(io.ReadStringNonBlocking(), TcpStringIO::STATUS_PENDING);
  // The prefix arrives split; the object keeps its first byte until the second comes.
  SendRaw(std::string("\x00", 1));
  EXPECT_EQ(io.ReadStringNonBlocking(), TcpStringIO::STATUS_PENDING);
  SendRaw(std::string("\x04" "ab", 3));
  EXPECT_EQ(io.ReadStringNonBlocking(), TcpStringIO::STATUS_PENDING);
  EXPECT_FALSE(io.HasReadString());
  // These two bytes complete abcd; a second string follows but is not taken until Reset.
  SendRaw("cd" + std::string("\x00\x01" "x", 3));
  EXPECT_EQ(io.ReadStringNonBlocking(), TcpStringIO::STATUS_OK);
  EXPECT_EQ(io.GetReadString(), "abcd");
  // The complete string stays until Reset; then the next one is read.
  EXPECT_EQ(io.ReadStringNonBlocking(), TcpStringIO::STATUS_OK);
  EXPECT_EQ(io.GetReadString(), "abcd");
  io.Reset();
  EXPECT_EQ(io.ReadStringNonBlocking(), TcpStringIO::STATUS_OK);
  EXPECT_EQ(io.GetReadString(), "x");
}

TEST_F(SocketPair, BlockingReadAbortsAndTimesOut) {
  SendRaw(std::string("\x00\x01" "y", 3));
  TcpStringIO io(_fds[0], 1000);
  AbortNow abort;
  std::string out = "stale";
  EXPECT_EQ(io.ReadStringBlocking(out, 1000, &abort), TcpStringIO::STATUS_ABORTED);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(io.HasReadString());
  // Nothing was taken from the socket.
  EXPECT_EQ(io.ReadStringBlocking(out, 1000, nullptr), TcpStringIO::STATUS_OK);
  EXPECT_EQ(out, "y");

  TcpStringIO quiet(_fds[0], 1000);
  // A fresh object on a now-empty socket times out after 100 ms.
  EXPECT_EQ(quiet.ReadStringBlocking(out, 100, nullptr), TcpStringIO::STATUS_TIMEOUT);
}

TEST_F(SocketPair, NonBlockingWritesKeepTheRestForLater) {
  ASSERT_TRUE(SocketUtilities::SetSocketBlocking(_fds[0], false));
  int small = 4096;
  // A small send buffer keeps a 65537-byte write from finishing in one non-blocking call.
  setsockopt(_fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  TcpStringIO io(_fds[0], 65535);
  std::string text(65535, 'w');
  ASSERT_TRUE(io.SetWriteString(text));
  EXPECT_EQ(io.WriteStringNonBlocking(), TcpStringIO::STATUS_PENDING);
  EXPECT_TRUE(io.HasPendingOutboundString());
  std::string pending;
  // While the write is pending, GetWriteString still gives back the whole string and its length.
  EXPECT_EQ(io.GetWriteString(pending), 65535u);
  EXPECT_EQ(pending, text);

  // A second string is refused while the first is only partly on the wire.
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <NULL == _outboundBuffer && 0 == _outboundBufferSize>");
  EXPECT_FALSE(io.SetWriteString("other"));
  EXPECT_EQ(capture.Count("Assertion failure <NULL == _outboundBuffer && 0 == _outboundBufferSize>"), 1u);

  std::string received;
  std::thread reader([&] { EXPECT_EQ(TcpStringIO::ReadString(_fds[1], received, 5000), TcpStringIO::STATUS_OK); });
  TcpStringIO::Status status = TcpStringIO::STATUS_PENDING;
  // Polls up to 10000 times, 1 ms apart, while the reader thread drains the other end.
  for (int i = 0; i < 10000 && status == TcpStringIO::STATUS_PENDING; ++i) {
    status = io.WriteStringNonBlocking();
    if (status == TcpStringIO::STATUS_PENDING) usleep(1000);
  }
  reader.join();
  EXPECT_EQ(status, TcpStringIO::STATUS_OK);
  EXPECT_FALSE(io.HasPendingOutboundString());
  EXPECT_EQ(received, text);
  EXPECT_EQ(io.WriteStringNonBlocking(), TcpStringIO::STATUS_ERROR);  // nothing to send
}

TEST_F(SocketPair, StringsBeyondTheLimitAreRefusedNotCut) {
  TraceCapture capture;
  ExpectedErrors expected("Assertion failure <stringLength <= _maxStringLength>");
  TcpStringIO io(_fds[0], 4);
  // Five characters over a limit of four are refused whole rather than cut.
  EXPECT_FALSE(io.SetWriteString("12345"));
  EXPECT_EQ(capture.Count("Assertion failure <stringLength <= _maxStringLength>"), 1u);
  EXPECT_FALSE(io.HasPendingOutboundString());

  std::string tooLong(65536, 'l');
  // 65536 does not fit in the two-byte prefix, so the static writer refuses it.
  EXPECT_EQ(TcpStringIO::WriteString(_fds[0], tooLong, 500), TcpStringIO::STATUS_ERROR);
  ASSERT_TRUE(SocketUtilities::SetSocketBlocking(_fds[1], false));
  char byte;
  // A non-blocking recv with nothing to read returns -1.
  EXPECT_EQ(recv(_fds[1], &byte, 1, 0), -1);  // nothing reached the wire
}
