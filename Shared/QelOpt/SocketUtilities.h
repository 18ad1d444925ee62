#ifndef BRELLOW_SHARED_QELOPT_SOCKETUTILITIES_H
#define BRELLOW_SHARED_QELOPT_SOCKETUTILITIES_H

#include <netinet/in.h>

#include <string>

class AbortCallback;

// Helpers over the POSIX socket interface, IPv4 only. Addresses as unsigned
// values and ports named portN are in network byte order; plain ports are in
// host order. Failures are logged and reported by the result.
class SocketUtilities {
 public:
  // Whether `host` (a name, or a dotted address when it does not begin with
  // a letter) answers on `port`, the local address used and the Ethernet
  // address of that interface (`mac` unchanged when none is found). The
  // resolved addresses are tried in a random order; on failure `ip` and
  // `localIp` are 0, except that a dotted address stays in `ip`. Each
  // connection attempt waits up to 30 s; `abort` (may be null) ends the
  // waits early, and an aborted attempt is no error.
  static bool GetLocalInterfaceToReachHost(const char* host, unsigned short port, unsigned& ip,
                                           unsigned& localIp, std::string& mac, AbortCallback* abort = nullptr);
  static bool GetLocalInterfaceToReachHost(unsigned ip, unsigned short portN, unsigned& localIp,
                                           std::string& mac, AbortCallback* abort = nullptr);

  // Connects (30 s time-out) and reports the local address; false for port 0.
  static bool TestTcpConnection(unsigned ip, unsigned short portN, unsigned& localIp,
                                AbortCallback* abort = nullptr);
  static bool TestTcpConnection(const char* host, int port, long timeoutMs);

  // A connected blocking TCP socket for the caller to close, or -1.
  static int TcpConnect(unsigned ip, unsigned short portN, int timeoutSeconds, sockaddr_in& local,
                        AbortCallback* abort = nullptr);
  // Non-blocking connect waited for in steps of at most 5 s, never past the
  // time-out, asking `abort` (may be null) between steps. 0 when connected,
  // the socket then blocking again; -1 otherwise.
  static int ConnectWithTimeout(int fd, sockaddr_in* remoteAddr, AbortCallback* abort, int timeoutMs);

  static bool GetHostResolution(const char* host, int port, sockaddr_in* out);
  // With `sock` -1 first makes a socket (stream for protocol 6, datagram
  // otherwise) bound to `ip` with port 0, left in `sock` also on failure.
  // Then `name` becomes the socket's local address.
  static bool GetSocketAndOrName(int& sock, int protocol, unsigned ip, sockaddr_in& name);
  // The Ethernet address, "00:1A:2B:3C:4D:5E", of the interface holding
  // `address`.
  static bool GetLinkLevelAddressFromLocalIpAddress(std::string& mac, const in_addr& address);
  // Whether the neighbour at `ip` has `expectedMac`; true at once when the
  // two texts are equal. Otherwise pings the neighbour over UDP so that the
  // kernel's ARP table learns it, and reads that table.
  static bool IsMacOnSubnet(const std::string& currentMac, const std::string& expectedMac, unsigned ip);
  // The 1-based position of the first IPv4 interface that is down or the
  // loopback, or -1.
  static int GetLocalInterfaceIndex();

  // Waits for `fd` to be readable or in error: the wait's result (-1, 0 on
  // time-out, or positive), the flags set from it.
  static int SelectForReadAndError(int fd, bool& readable, bool& error, long timeoutMs);
  // 0 with `timedOut` on a time-out, else ReadDatagram's result, an errno
  // value or -1.
  static int SelectForReadAndReadDatagram(int sock, long timeoutMs, bool& timedOut, std::string& out,
                                          sockaddr_in* from);
  // One datagram of at most 1024 bytes: 0, or the errno value.
  static int ReadDatagram(int sock, std::string& out, sockaddr_in* from);

  static bool SetSocketBlocking(int fd, bool blocking);
  static bool SetSocketReceiveTimeoutInSeconds(int sock, int seconds);
  static bool SetSocketSendTimeoutInSeconds(int sock, int seconds);

  // 0 when all `len` bytes were sent, -1 on error.
  static int SendFull(int sock, const char* data, int len, int flags);
  // 0 when all `len` bytes arrived within `timeoutMs`, -1 on error, time-out
  // or a peer that closed first.
  static int RecvFull(int sock, char* buf, int len, int flags, long timeoutMs);
  // Reads an HTTP reply into `buf` (bufSize + 1 bytes, always
  // NUL-terminated) until its Content-Length is complete, the peer closes or
  // the buffer is full: the bytes received, or -1.
  static int HttpReadFull(int sock, char* buf, int bufSize, int flags);

  static void PrintLastError(const char* text);
  // socket(2) and close(2), serialised with every other socket creation and
  // close of this layer.
  static int CreateSocket(int family, int type, int protocol);
  static int CloseSocket(int fd);
  // Upper-case hexadecimal pairs joined by ":"; empty for count <= 0.
  static void FormatMacAddress(std::string& out, const unsigned char* bytes, int count);

  // An IPv4 socket address; MakeAddress takes host order, MakeAddressN
  // network order.
  static void ClearAddress(sockaddr_in& address);
  static sockaddr_in MakeAddress(unsigned ip, unsigned short port);
  static sockaddr_in MakeAddressN(unsigned ipN, unsigned short portN);
};

#endif
