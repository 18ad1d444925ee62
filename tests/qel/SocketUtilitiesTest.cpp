/*
 * Tests SocketUtilities against real loopback and socketpair sockets. It covers connecting with a
 * time-out or abort callback, probing TCP reachability and the local interface, socket options,
 * select, full sends and receives, HTTP reads and UDP datagrams. LoopbackPort supplies a
 * kernel-chosen loopback port that either listens or, bound but not listening, refuses
 * connections. Error paths are checked by counting the trace text they emit: a TraceCapture is
 * opened before the call whose trace it counts, and ExpectedErrors lists the expected error
 * prefixes.
 */
#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelOpt/AbortCallback.h"
#include "Shared/QelOpt/SocketUtilities.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// The loopback address in network byte order, the form every address argument and result below is
// compared in.
const unsigned kLoopbackN = htonl(INADDR_LOOPBACK);

// A TCP socket bound to a free loopback port; listening when asked. A bound
// socket that does not listen keeps the port refused.
class LoopbackPort {
 public:
  // backlog defaults to 16; one test passes 0 to fill the queue with a single connection.
  explicit LoopbackPort(bool listening, int backlog = 16) {
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    sockaddr_in address = SocketUtilities::MakeAddressN(kLoopbackN, 0);
    EXPECT_EQ(bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Kept in network order; Port() converts it for the string-host calls and the trace text.
    _portN = address.sin_port;
    if (listening) {
      EXPECT_EQ(listen(_fd, backlog), 0);
    }
  }
  ~LoopbackPort() { close(_fd); }
  unsigned short PortN() const { return _portN; }
  unsigned short Port() const { return ntohs(_portN); }
  sockaddr_in Address() const { return SocketUtilities::MakeAddressN(kLoopbackN, _portN); }
  int Fd() const { return _fd; }

 private:
  int _fd;
  unsigned short _portN;
};

// MustAbort is always true and the check interval is 50 ms, so a wait using it should end at its
// first check.
class AlwaysAbort : public AbortCallback {
 public:
  int GetCheckIntervalMs() override { return 50; }
  bool MustAbort() override { return true; }
};

bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

}  // namespace

TEST(SocketUtilities, FormatMacAddress) {
  const unsigned char bytes[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::string mac = "old";
  // The output is replaced rather than appended. Bytes become two uppercase hex digits joined by
  // colons, one byte gives no colon, and a zero or negative length gives an empty string.
  SocketUtilities::FormatMacAddress(mac, bytes, 6);
  EXPECT_EQ(mac, "00:1A:2B:3C:4D:5E");
  SocketUtilities::FormatMacAddress(mac, bytes, 1);
  EXPECT_EQ(mac, "00");
  SocketUtilities::FormatMacAddress(mac, bytes, 0);
  EXPECT_EQ(mac, "");
  SocketUtilities::FormatMacAddress(mac, bytes, -3);
  EXPECT_EQ(mac, "");
}

TEST(SocketUtilities, ConnectWithTimeoutToAListenerLeavesTheSocketBlocking) {
  LoopbackPort listener(true);
  int fd = SocketUtilities::CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in remote = listener.Address();
  // Whatever mode connect ran in, the socket must come back blocking.
  EXPECT_EQ(SocketUtilities::ConnectWithTimeout(fd, &remote, nullptr, 2000), 0);
  EXPECT_FALSE(IsNonBlocking(fd));
  SocketUtilities::CloseSocket(fd);
}

TEST(SocketUtilities, ConnectWithTimeoutToARefusedPortFails) {
  LoopbackPort refused(false);
  TraceCapture capture;
  ExpectedErrors expected("ConnectWithTimeout(): ");
  int fd = SocketUtilities::CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in remote = refused.Address();
  EXPECT_EQ(SocketUtilities::ConnectWithTimeout(fd, &remote, nullptr, 2000), -1);
  SocketUtilities::CloseSocket(fd);
  // The refusal may be reported by either of two traces, but their counts must sum to exactly one.
  EXPECT_EQ(capture.Count("ConnectWithTimeout(): Connection failed ( 127.0.0.1:" + std::to_string(refused.Port())) +
                capture.Count("ConnectWithTimeout(): Error 111 in connect"),
            1u);
}

TEST(SocketUtilities, ConnectWithTimeoutExpiresAgainstAFullBacklog) {
  // With a backlog of 0 the kernel queues one connection and drops the SYNs
  // of the next, so a second connect never completes.
  LoopbackPort listener(true, 0);
  // Takes the single queue slot, so the next connect to this listener never completes.
  int first = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in remote = listener.Address();
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);

  TraceCapture capture;
  ExpectedErrors expected("ConnectWithTimeout(): The timeout of 1s has expired");
  int fd = SocketUtilities::CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int64_t start = _Port_GetTimeMs64();
  // 1200 ms appears as "1s" in the trace, so the message shows whole seconds.
  EXPECT_EQ(SocketUtilities::ConnectWithTimeout(fd, &remote, nullptr, 1200), -1);
  int64_t elapsed = _Port_GetTimeMs64() - start;
  // The wait ends at the time-out, not at the next 5-second step.
  EXPECT_GE(elapsed, 1150);
  // 4500 ms stays below the 5-second step, with room for slow machines.
  EXPECT_LT(elapsed, 4500);
  EXPECT_EQ(capture.Count("ConnectWithTimeout(): The timeout of 1s has expired ( 127.0.0.1:" +
                          std::to_string(listener.Port()) + " socket=" + std::to_string(fd) + " )"),
            1u);
  SocketUtilities::CloseSocket(fd);

  // An abort callback ends the wait before the time-out.
  AlwaysAbort abort;
  fd = SocketUtilities::CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  start = _Port_GetTimeMs64();
  // A 10-second time-out that the callback cuts short; less than 1000 ms elapsed shows that the
  // first check stopped it.
  EXPECT_EQ(SocketUtilities::ConnectWithTimeout(fd, &remote, &abort, 10000), -1);
  EXPECT_LT(_Port_GetTimeMs64() - start, 1000);
  EXPECT_EQ(capture.Count("ConnectWithTimeout(): MustAbort() true"), 1u);
  SocketUtilities::CloseSocket(fd);
  // first is closed only now, so the backlog stays full for both connects.
  close(first);
}

TEST(SocketUtilities, TestTcpConnectionAndLocalInterface) {
  ExpectedErrors expected({"ConnectWithTimeout(): Connection failed", "Connection to 127.0.0.1:",
                           "Failed to create a test socket"});
  LoopbackPort listener(true);
  LoopbackPort refused(false);
  unsigned localIp = 0;
  // The numeric form takes the ip and port in network order and reports the local address used,
  // here loopback itself.
  EXPECT_TRUE(SocketUtilities::TestTcpConnection(kLoopbackN, listener.PortN(), localIp));
  EXPECT_EQ(localIp, kLoopbackN);
  // Port 0 cannot be connected to.
  EXPECT_FALSE(SocketUtilities::TestTcpConnection(kLoopbackN, 0, localIp));
  // The string forms take the port in host order and a time-out in milliseconds, and accept both a
  // dotted address and a host name.
  EXPECT_TRUE(SocketUtilities::TestTcpConnection("127.0.0.1", listener.Port(), 2000));
  EXPECT_TRUE(SocketUtilities::TestTcpConnection("localhost", listener.Port(), 2000));

  TraceCapture capture;
  EXPECT_FALSE(SocketUtilities::TestTcpConnection("127.0.0.1", refused.Port(), 2000));

  // The loopback interface has no Ethernet address: reachable, mac unchanged.
  unsigned ip = 1;
  std::string mac = "unchanged";
  EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", listener.Port(), ip, localIp, mac));
  EXPECT_EQ(ip, kLoopbackN);
  EXPECT_EQ(localIp, kLoopbackN);
  EXPECT_EQ(mac, "unchanged");
  EXPECT_EQ(capture.Count("Could not find link-level address."), 1u);
  EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost("localhost", listener.Port(), ip, localIp, mac));
  EXPECT_EQ(ip, kLoopbackN);

  // Unreachable: a dotted address stays in ip, a resolved one does not.
  EXPECT_FALSE(SocketUtilities::GetLocalInterfaceToReachHost("127.0.0.1", refused.Port(), ip, localIp, mac));
  EXPECT_EQ(ip, kLoopbackN);
  // For an unreachable host, localIp is reset to 0.
  EXPECT_EQ(localIp, 0u);
  EXPECT_FALSE(SocketUtilities::GetLocalInterfaceToReachHost("localhost", refused.Port(), ip, localIp, mac));
  EXPECT_EQ(ip, 0u);
  EXPECT_EQ(localIp, 0u);
  // mac was left untouched on every path above, reachable or not.
  EXPECT_EQ(mac, "unchanged");
}

TEST(SocketUtilities, LinkLevelAddressLookupFailures) {
  TraceCapture capture;
  ExpectedErrors expected("Could not find network interface associated with local ip address");
  std::string mac = "unchanged";
  in_addr address;
  address.s_addr = kLoopbackN;
  EXPECT_FALSE(SocketUtilities::GetLinkLevelAddressFromLocalIpAddress(mac, address));
  // Loopback is matched to interface lo but has no link-level address; an address held by no
  // interface fails earlier, with a different trace.
  EXPECT_EQ(capture.Count("Could not find appropriate link-level address for interface lo"), 1u);
  address.s_addr = inet_addr("203.0.113.7");
  EXPECT_FALSE(SocketUtilities::GetLinkLevelAddressFromLocalIpAddress(mac, address));
  EXPECT_EQ(capture.Count("Could not find network interface associated with local ip address 203.0.113.7"), 1u);
  EXPECT_EQ(mac, "unchanged");
}

TEST(SocketUtilities, IsMacOnSubnetShortCuts) {
  // These settle without touching the network: identical strings give true, and an empty MAC or a
  // zero ip gives false.
  EXPECT_TRUE(SocketUtilities::IsMacOnSubnet("00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E", kLoopbackN));
  EXPECT_FALSE(SocketUtilities::IsMacOnSubnet("00:1A:2B:3C:4D:5E", "", kLoopbackN));
  EXPECT_FALSE(SocketUtilities::IsMacOnSubnet("00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E", 0));
}

// Interface indexes start at 1, so 1 or more means one was found.
TEST(SocketUtilities, GetLocalInterfaceIndexFindsTheLoopback) { EXPECT_GE(SocketUtilities::GetLocalInterfaceIndex(), 1); }

TEST(SocketUtilities, SocketOptions) {
  int fds[2];
  // A connected UNIX-domain pair gives real descriptors for the option calls without any
  // networking.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_TRUE(SocketUtilities::SetSocketReceiveTimeoutInSeconds(fds[0], 60));
  EXPECT_TRUE(SocketUtilities::SetSocketSendTimeoutInSeconds(fds[0], 60));
  timeval value{};
  socklen_t length = sizeof value;
  // Reads the option back to check that the seconds value reached the kernel.
  getsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &value, &length);
  EXPECT_EQ(value.tv_sec, 60);
  EXPECT_TRUE(SocketUtilities::SetSocketBlocking(fds[0], false));
  EXPECT_TRUE(IsNonBlocking(fds[0]));
  EXPECT_TRUE(SocketUtilities::SetSocketBlocking(fds[0], true));
  EXPECT_FALSE(IsNonBlocking(fds[0]));
  close(fds[0]);
  close(fds[1]);

  TraceCapture capture;
  ExpectedErrors expected({"Failed to set RCVTIMEO option.", "Failed to set SNDTIMEO option."});
  // fds[0] is closed now, so every call on it fails; each timeout setter logs one trace.
  EXPECT_FALSE(SocketUtilities::SetSocketReceiveTimeoutInSeconds(fds[0], 60));
  EXPECT_FALSE(SocketUtilities::SetSocketSendTimeoutInSeconds(fds[0], 60));
  EXPECT_EQ(capture.Count("Failed to set RCVTIMEO option."), 1u);
  EXPECT_EQ(capture.Count("Failed to set SNDTIMEO option."), 1u);
  EXPECT_FALSE(SocketUtilities::SetSocketBlocking(fds[0], false));
  bool readable = true, error = true;
  // select on a closed descriptor returns -1 and clears readable.
  EXPECT_EQ(SocketUtilities::SelectForReadAndError(fds[0], readable, error, 10), -1);
  EXPECT_FALSE(readable);
}

TEST(SocketUtilities, SelectAndFullSendAndReceive) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  bool readable = true, error = true;
  // Nothing has been sent yet: the call returns 0 after its 50 ms wait and clears readable.
  EXPECT_EQ(SocketUtilities::SelectForReadAndError(fds[0], readable, error, 50), 0);
  EXPECT_FALSE(readable);

  // Large enough that SendFull and RecvFull may each need several partial calls. The send runs on
  // its own thread so that a full buffer cannot block the test.
  std::string big(200000, 'x');
  std::thread writer([&] { EXPECT_EQ(SocketUtilities::SendFull(fds[1], big.data(), static_cast<int>(big.size()), 0), 0); });
  std::string in(big.size(), '\0');
  EXPECT_EQ(SocketUtilities::RecvFull(fds[0], &in[0], static_cast<int>(in.size()), 0, 5000), 0);
  writer.join();
  EXPECT_EQ(in, big);
  // A zero-length send succeeds and returns 0.
  EXPECT_EQ(SocketUtilities::SendFull(fds[1], "", 0, 0), 0);

  send(fds[1], "ab", 2, 0);
  // Two bytes are waiting, so select returns 1 with readable set and error cleared.
  EXPECT_EQ(SocketUtilities::SelectForReadAndError(fds[0], readable, error, 50), 1);
  EXPECT_TRUE(readable);
  EXPECT_FALSE(error);

  TraceCapture capture;
  ExpectedErrors expected({"SocketUtilities::RecvFull(): Timeout", "SocketUtilities::RecvFull(): Connection closed"});
  char buffer[8];
  int64_t start = _Port_GetTimeMs64();
  // Asks for 4 bytes with only 2 waiting, so RecvFull waits out its 200 ms time-out and returns
  // -1.
  EXPECT_EQ(SocketUtilities::RecvFull(fds[0], buffer, 4, 0, 200), -1);
  EXPECT_LT(_Port_GetTimeMs64() - start, 4000);
  EXPECT_EQ(capture.Count("SocketUtilities::RecvFull(): Timeout"), 1u);

  // A peer that closes ends the wait at once.
  close(fds[1]);
  start = _Port_GetTimeMs64();
  EXPECT_EQ(SocketUtilities::RecvFull(fds[0], buffer, 4, 0, 5000), -1);
  EXPECT_LT(_Port_GetTimeMs64() - start, 4000);
  close(fds[0]);
}

TEST(SocketUtilities, HttpReadFull) {
  // result is the byte count HttpReadFull returns; warned says whether the content-length warning
  // must be traced.
  struct Case {
    std::string reply;
    bool closeAfter;
    int result;
    bool warned;
  };
  const std::string headers = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  // The second row has no Content-Length and ends when the peer closes: 17 + 11 + 2 + 4 = 34
  // bytes, with a warning. The third row ends 2 bytes short of its Content-Length, also with a
  // close and a warning.
  const Case cases[] = {
      {headers + "hello", false, static_cast<int>(headers.size()) + 5, false},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", true, 34, true},
      {headers + "hel", true, static_cast<int>(headers.size()) + 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Guards against a hang if the reader waited for more than it should.
    SocketUtilities::SetSocketReceiveTimeoutInSeconds(fds[0], 5);
    send(fds[1], c.reply.data(), c.reply.size(), 0);
    if (c.closeAfter) close(fds[1]);
    TraceCapture capture;
    // 1025 bytes hold 1024 of data plus the terminator that std::string(buffer) below depends on.
    char buffer[1025];
    // In the first row the peer stays open, so a return shows that the reader stopped at
    // Content-Length rather than at end of stream.
    EXPECT_EQ(SocketUtilities::HttpReadFull(fds[0], buffer, 1024, 0), c.result);
    EXPECT_EQ(std::string(buffer), c.reply);
    EXPECT_EQ(capture.Count("HttpReadFull: Content length is wrong"), c.warned ? 1u : 0u);
    close(fds[0]);
    if (!c.closeAfter) close(fds[1]);
  }

  // A reply longer than the buffer stops when the buffer is full.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string reply = headers + "hello and much more";
  send(fds[1], reply.data(), reply.size(), 0);
  char small[11];
  // With a limit of 10 and an 11-byte array, exactly 10 bytes are read, then terminated.
  EXPECT_EQ(SocketUtilities::HttpReadFull(fds[0], small, 10, 0), 10);
  EXPECT_EQ(std::string(small), reply.substr(0, 10));
  close(fds[0]);
  close(fds[1]);
}

TEST(SocketUtilities, DatagramsOnLoopback) {
  int receiver = -1;
  sockaddr_in receiverName;
  // With receiver at -1 on entry, the call leaves a valid descriptor and fills in its bound
  // loopback name, with a nonzero port.
  ASSERT_TRUE(SocketUtilities::GetSocketAndOrName(receiver, IPPROTO_UDP, kLoopbackN, receiverName));
  ASSERT_GE(receiver, 0);
  EXPECT_EQ(receiverName.sin_addr.s_addr, kLoopbackN);
  EXPECT_NE(receiverName.sin_port, 0);

  bool timedOut = false;
  std::string out = "stale";
  // On a socket with nothing waiting, the return is still 0 after 50 ms, timedOut is set and out
  // is cleared.
  EXPECT_EQ(SocketUtilities::SelectForReadAndReadDatagram(receiver, 50, timedOut, out, nullptr), 0);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(out, "");

  int sender = -1;
  sockaddr_in senderName;
  ASSERT_TRUE(SocketUtilities::GetSocketAndOrName(sender, IPPROTO_UDP, kLoopbackN, senderName));
  ASSERT_EQ(sendto(sender, "RdV", 3, 0, reinterpret_cast<sockaddr*>(&receiverName), sizeof receiverName), 3);
  sockaddr_in from;
  EXPECT_EQ(SocketUtilities::SelectForReadAndReadDatagram(receiver, 1000, timedOut, out, &from), 0);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(out, "RdV");
  // from is filled with the sender's address, so its port matches the sender's bound name.
  EXPECT_EQ(from.sin_port, senderName.sin_port);
  SocketUtilities::CloseSocket(sender);
  SocketUtilities::CloseSocket(receiver);
}
