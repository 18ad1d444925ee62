/*
 * Provides IPv4 socket helpers for name resolution, connecting with a time-out that an
 * AbortCallback can cut short, and finding the local address and Ethernet MAC used to reach a
 * host. It also checks a neighbour's MAC through the kernel ARP table and offers bounded sends and
 * receives. A host lookup runs GetLocalInterfaceToReachHost, then TestTcpConnection, TcpConnect
 * and ConnectWithTimeout; it reads the bound local address back with getsockname and maps it to
 * its interface's link-level address. Creating and closing sockets serialize on one mutex, and the
 * interface probes on another. Names ending in N take addresses and ports in network byte order,
 * and waits use poll against a wrapping 32-bit millisecond tick.
 */
#include "Shared/QelOpt/SocketUtilities.h"

#include "Shared/QelPort/QelPortC.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelOpt/AbortCallback.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Held only around the socket() and close() calls themselves.
std::mutex gSocketMutex;
// Serializes IsMacOnSubnet and GetLocalInterfaceIndex, so the ARP probe and the interface
// enumeration never overlap.
std::mutex gInterfaceMutex;

// Longest single poll while connecting, so the abort flag and the deadline are checked again at
// least this often.
constexpr int kConnectStepMs = 5000;
// recvfrom discards the part of a datagram beyond this many bytes.
constexpr int kDatagramMax = 1024;
// Destination of the probe datagram. Sending to it makes the kernel resolve the neighbour's
// hardware address whether or not anything listens there.
constexpr unsigned short kArpProbePort = 34567;
// The text /proc/net/arp shows for an entry not yet resolved; IsMacOnSubnet retries while it sees
// it.
constexpr const char* kEmptyMac = "00:00:00:00:00:00";

// `ipN` is in network order, as s_addr expects; if conversion fails the text stays empty.
std::string IpText(unsigned ipN) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr address;
  address.s_addr = ipN;
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string AddressText(const sockaddr_in& address) {
  return IpText(address.sin_addr.s_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

// Milliseconds left before `deadline` on the 32-bit tick: the difference is
// taken as a signed 32-bit value, so a wrap of the tick does not disturb it.
int32_t MsLeft(uint32_t deadline) { return static_cast<int32_t>(deadline - _Port_GetTickCount()); }

// poll(2) on one descriptor; unlike select it has no limit on the
// descriptor's value.
int PollOne(int fd, short events, long timeoutMs, short* revents) {
  pollfd entry;
  entry.fd = fd;
  entry.events = events;
  entry.revents = 0;
  // Negative waits become 0, because poll would block forever on -1, and overlarge ones are
  // clamped to fit poll's int.
  int timeout = timeoutMs < 0 ? 0 : (timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int>(timeoutMs));
  int result;
  // An interrupted poll restarts with the full timeout, not the time remaining.
  do {
    result = poll(&entry, 1, timeout);
  } while (result < 0 && errno == EINTR);
  *revents = entry.revents;
  // select(2) refuses a descriptor that is not open; keep that answer.
  if (result > 0 && (entry.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return result;
}

// A non-blocking connect is finished once the socket polls readable, writable or in error.
// SO_ERROR then tells which: 0 means the connection was made.
bool IsConnected(int fd, short revents) {
  if (!(revents & (POLLIN | POLLOUT | POLLERR | POLLHUP))) {
    QEL_TRACE(QEL_TRACE_WARNING, "Socket not ready for neither read or write socket=%d", fd);
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    QEL_TRACE(QEL_TRACE_WARNING, "is_connected: returnes false");
    return false;
  }
  return error == 0;
}

// Scans /proc/net/arp for the row whose IP text, read through inet_addr, equals `ip` in network
// order, and copies that row's hardware column. `mac` stays empty when nothing matches or the file
// cannot be read.
void GetMacAddress(unsigned ip, std::string& mac) {
  mac.clear();
  FILE* table = fopen("/proc/net/arp", "r");
  if (!table) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not read ARP table from /proc/net/arp");
    return;
  }
  char line[201];
  // The first line holds the column headers and is discarded.
  if (!fgets(line, sizeof line, table)) {
    fclose(table);
    return;
  }
  while (fgets(line, sizeof line, table)) {
    char address[101], hardware[101], mask[101], device[101];
    unsigned type = 0, flags = 0;
    // Each row has six whitespace-separated columns; the width 100 keeps each field and its NUL
    // inside the 101-byte buffers.
    int fields = sscanf(line, "%100s 0x%x 0x%x %100s %100s %100s\n", address, &type, &flags, hardware, mask, device);
    if (fields < 6) {
      QEL_TRACE(QEL_TRACE_WARNING, "Unable to read ARP entry from the table.");
      continue;
    }
    QEL_TRACE(QEL_TRACE_DEBUG, "ARP entry IP=%s MAC=%s", address, hardware);
    if (inet_addr(address) == ip) {
      QEL_TRACE(QEL_TRACE_DEBUG, "Found matching ARP entry");
      mac = hardware;
      break;
    }
  }
  fclose(table);
}

}  // namespace

bool SocketUtilities::GetLocalInterfaceToReachHost(const char* host, unsigned short port, unsigned& ip,
                                                   unsigned& localIp, std::string& mac, AbortCallback* abort) {
  localIp = 0;
  ip = 0;
  if (!host) return false;
  if (!std::isalpha(static_cast<unsigned char>(host[0]))) {
    ip = inet_addr(host);
    return GetLocalInterfaceToReachHost(ip, htons(port), localIp, mac, abort);
  }

  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &results) != 0 || !results) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to resolve host: %s", host);
    return false;
  }
  // Spread the probes over the host's addresses.
  srandom(_Port_GetTickCount());
  // The keys come from random(), so the map's ascending order shuffles the addresses. If two keys
  // are equal, emplace keeps only the first address.
  std::map<long, unsigned> byKey;
  for (addrinfo* r = results; r; r = r->ai_next) {
    if (r->ai_family != AF_INET || !r->ai_addr || r->ai_addrlen < sizeof(sockaddr_in)) continue;
    unsigned address = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
    byKey.emplace(random(), address);
  }
  freeaddrinfo(results);
  for (const auto& entry : byKey) {
    ip = entry.second;
    if (GetLocalInterfaceToReachHost(ip, htons(port), localIp, mac, abort)) return true;
    // An abort stops trying further addresses, while a plain failure moves on to the next one.
    if (abort && abort->MustAbort()) break;
  }
  localIp = 0;
  ip = 0;
  return false;
}

// Succeeds once a TCP connection to ip:portN, both in network order, is made. A missing link-level
// address is only traced, so true can come with `mac` left unchanged.
bool SocketUtilities::GetLocalInterfaceToReachHost(unsigned ip, unsigned short portN, unsigned& localIp,
                                                   std::string& mac, AbortCallback* abort) {
  unsigned short destPortN = portN;
  QEL_ASSERT(destPortN);
  localIp = 0;
  if (!TestTcpConnection(ip, portN, localIp, abort)) return false;
  in_addr local;
  local.s_addr = localIp;
  if (!GetLinkLevelAddressFromLocalIpAddress(mac, local))
    QEL_TRACE(QEL_TRACE_WARNING, "Could not find link-level address.");
  return true;
}

bool SocketUtilities::TestTcpConnection(unsigned ip, unsigned short portN, unsigned& localIp,
                                        AbortCallback* abort) {
  if (portN == 0) return false;
  sockaddr_in local;
  ClearAddress(local);
  // TcpConnect fills `local` with the address the kernel bound for the connection, which gives the
  // IP of the outgoing interface.
  int sock = TcpConnect(ip, portN, 30, local, abort);
  if (sock == -1) {
    // An abort returns false without tracing an error.
    if (abort && abort->MustAbort()) return false;
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to create a test socket");
    return false;
  }
  localIp = local.sin_addr.s_addr;
  // The connection served only as a probe and is closed at once.
  shutdown(sock, SHUT_RDWR);
  CloseSocket(sock);
  return true;
}

bool SocketUtilities::TestTcpConnection(const char* host, int port, long timeoutMs) {
  const char* self = "SocketUtilities::TestTcpConnection()";
  QEL_TRACE(QEL_TRACE_DEBUG, "%s", self);
  sockaddr_in remote;
  if (!GetHostResolution(host, port, &remote)) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: Failed to resolve host %s.", self, host ? host : "");
    return false;
  }
  int sock = CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s: Failed to create socket", self);
    return false;
  }
  // Clamps to int. A negative time-out gives a deadline already passed, so the connect fails
  // unless it completes at once.
  int timeout = timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int>(timeoutMs);
  bool connected = ConnectWithTimeout(sock, &remote, nullptr, timeout) == 0;
  CloseSocket(sock);
  return connected;
}

int SocketUtilities::TcpConnect(unsigned ip, unsigned short portN, int timeoutSeconds, sockaddr_in& local,
                                AbortCallback* abort) {
  int sock = CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "FATAL ERROR - Cannot create socket with error %ld", static_cast<long>(errno));
    return -1;
  }
  sockaddr_in remote = MakeAddressN(ip, portN);
  // Seconds become milliseconds: 30 s becomes 30000 ms.
  if (ConnectWithTimeout(sock, &remote, abort, timeoutSeconds * 1000) == -1) {
    if (abort && abort->MustAbort()) {
      CloseSocket(sock);
      return -1;
    }
    QEL_TRACE(QEL_TRACE_ERROR, "Connection to %s failed. Error: %ld", AddressText(remote).c_str(),
              static_cast<long>(errno));
    CloseSocket(sock);
    return -1;
  }
  // `sock` is not -1, so nothing is created here; getsockname reports the local IP and port the
  // kernel chose for the connection.
  GetSocketAndOrName(sock, IPPROTO_TCP, 0, local);
  return sock;
}

// Connects `fd` non-blocking, then polls in steps until the socket is ready, the deadline passes
// or the abort fires; it returns 0 or -1. Blocking mode is restored only on success, and on
// failure the socket stays open for the caller to close.
int SocketUtilities::ConnectWithTimeout(int fd, sockaddr_in* remoteAddr, AbortCallback* abort, int timeoutMs) {
  QEL_ASSERT(remoteAddr);
  if (!remoteAddr) return -1;
  int checkIntervalMs = abort ? abort->GetCheckIntervalMs() : 0;
  // Deadline on the wrapping tick; MsLeft measures against it.
  uint32_t deadline = _Port_GetTickCount() + static_cast<uint32_t>(timeoutMs);
  std::string text = AddressText(*remoteAddr) + " socket=" + std::to_string(fd);

  if (!SetSocketBlocking(fd, false)) {
    QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): Unable to set non blocking state for the socket ( %s )",
              text.c_str());
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(remoteAddr), sizeof *remoteAddr) == 0) {
    if (!SetSocketBlocking(fd, true)) {
      QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): Unable to restored blocking state for the socket ( %s )",
                text.c_str());
      return -1;
    }
    return 0;
  }
  // EINPROGRESS is the normal answer of a non-blocking TCP connect; any errno other than EAGAIN or
  // EINPROGRESS is a definite failure.
  if (errno != EAGAIN && errno != EINPROGRESS) {
    QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): Error %d in connect ( %s ) ", errno, text.c_str());
    return -1;
  }

  while (true) {
    if (abort && abort->MustAbort()) {
      QEL_TRACE(QEL_TRACE_DEBUG, "ConnectWithTimeout(): MustAbort() true ( %s )", text.c_str());
      return -1;
    }
    int32_t left = MsLeft(deadline);
    if (left <= 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): The timeout of %ds has expired ( %s )", timeoutMs / 1000,
                text.c_str());
      return -1;
    }
    // The step never runs past the time-out, nor past the caller's abort
    // check interval.
    int step = kConnectStepMs;
    if (left < step) step = left;
    // For example, 12000 ms left with no interval gives a 5000 ms step, 3000 ms left gives 3000,
    // and an abort interval of 500 gives 500.
    if (checkIntervalMs > 0 && checkIntervalMs < step) step = checkIntervalMs;
    short revents = 0;
    int ready = PollOne(fd, POLLIN | POLLOUT | POLLPRI, step, &revents);
    if (ready < 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): Error %d in select ( %s )", errno, text.c_str());
      return -1;
    }
    if (ready == 0) {
      QEL_TRACE(QEL_TRACE_DEBUG, "ConnectWithTimeout(): The step timeout expired: %ds", step / 1000);
      continue;
    }
    // Readiness alone is not success: a refused connect also wakes poll, with SO_ERROR set.
    if (!IsConnected(fd, revents)) {
      QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): Connection failed ( %s )", text.c_str());
      return -1;
    }
    if (!SetSocketBlocking(fd, true)) {
      QEL_TRACE(QEL_TRACE_ERROR, "ConnectWithTimeout(): Unable to restored blocking state for the socket ( %s )",
                text.c_str());
      return -1;
    }
    return 0;
  }
}

// Uses only the first IPv4 TCP result. `out` is zeroed first, so it holds only an empty address on
// failure.
bool SocketUtilities::GetHostResolution(const char* host, int port, sockaddr_in* out) {
  const char* self = "SocketUtilities::GetHostResolution()";
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo* results = nullptr;
  if (!host || getaddrinfo(host, service, &hints, &results) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s Failed getaddrinfo remoteHost=%s", self, host ? host : "");
    return false;
  }
  if (!results || !results->ai_addr || results->ai_addrlen < sizeof(sockaddr_in)) {
    QEL_TRACE(QEL_TRACE_ERROR, "%s Failed getAddrInfoFunction remoteHost=%s. The info is missing.", self, host);
    if (results) freeaddrinfo(results);
    return false;
  }
  // Copies exactly one sockaddr_in, which the length check above guarantees is present.
  std::memcpy(out, results->ai_addr, sizeof *out);
  freeaddrinfo(results);
  return true;
}

// With `sock` at -1, creates a socket of the protocol's type and binds it to `ip` (network order)
// on port 0, so the kernel picks the port. Either way it then reads the bound name into `name`. A
// created socket stays in `sock` even when bind fails.
bool SocketUtilities::GetSocketAndOrName(int& sock, int protocol, unsigned ip, sockaddr_in& name) {
  if (sock == -1) {
    sock = CreateSocket(AF_INET, protocol == IPPROTO_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (sock < 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "FATAL ERROR - Cannot create socket with error %d", errno);
      return false;
    }
    QEL_TRACE(QEL_TRACE_DEBUG, "Created socket %d", sock);
    sockaddr_in address = MakeAddressN(ip, 0);
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "FATAL ERROR - Cannot bind socket %d at address %s with error %ld", sock,
                AddressText(address).c_str(), static_cast<long>(errno));
      return false;
    }
  }
  socklen_t length = sizeof name;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "FATAL ERROR - Getsockname for socket %d failed with error %d", sock, errno);
    return false;
  }
  return true;
}

// Makes two passes over the interface list. The first finds the interface name that carries the
// IPv4 address, and the second finds that interface's AF_PACKET entry and formats its hardware
// address. `name` points into the list, so the list is freed only after the second pass.
bool SocketUtilities::GetLinkLevelAddressFromLocalIpAddress(std::string& mac, const in_addr& address) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to get the list of network interfaces. Error: %d", errno);
    return false;
  }
  const char* name = nullptr;
  for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && i->ifa_name &&
        reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr) {
      name = i->ifa_name;
      break;
    }
  }
  if (!name) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not find network interface associated with local ip address %s",
              IpText(address.s_addr).c_str());
    freeifaddrs(interfaces);
    return false;
  }
  bool found = false;
  for (ifaddrs* i = interfaces; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || !i->ifa_name || std::strcmp(i->ifa_name, name) != 0)
      continue;
    const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    // Only 6-byte Ethernet addresses qualify; other entries with the same name are skipped and the
    // search goes on.
    if (link->sll_hatype != ARPHRD_ETHER) {
      QEL_TRACE(QEL_TRACE_WARNING, "Skipping non-ethernet address for interface %s", name);
      continue;
    }
    if (link->sll_halen != 6) {
      QEL_TRACE(QEL_TRACE_ERROR, "Unexpected length %d of ethernet address for interface %s", link->sll_halen, name);
      continue;
    }
    FormatMacAddress(mac, link->sll_addr, 6);
    found = true;
  }
  if (!found)
    QEL_TRACE(QEL_TRACE_WARNING, "Could not find appropriate link-level address for interface %s", name);
  freeifaddrs(interfaces);
  return found;
}

// Equal strings answer true at once. Otherwise one UDP datagram to the neighbour prompts the
// kernel to fill its ARP entry. The table is then read up to four times, one second apart, while
// the entry still shows all zeros. The final answer is an exact, case-sensitive string comparison.
bool SocketUtilities::IsMacOnSubnet(const std::string& currentMac, const std::string& expectedMac, unsigned ip) {
  if (expectedMac.empty() || ip == 0) return false;
  if (currentMac == expectedMac) return true;
  std::lock_guard<std::mutex> lock(gInterfaceMutex);
  int sock = CreateSocket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not create socket with errno=%d", errno);
    return false;
  }
  sockaddr_in neighbour = MakeAddressN(ip, htons(kArpProbePort));
  ssize_t sz = sendto(sock, "PING", 4, 0, reinterpret_cast<sockaddr*>(&neighbour), sizeof neighbour);
  QEL_ASSERT(sz == 4);
  CloseSocket(sock);
  std::string found;
  GetMacAddress(ip, found);
  for (int retry = 0; retry < 3 && found == kEmptyMac; ++retry) {
    QEL_TRACE(QEL_TRACE_DEBUG, "Found empty address: 00:00:00:00:00:00. Retrying shortly.");
    sleep(1);
    GetMacAddress(ip, found);
  }
  bool result = found == expectedMac;
  QEL_TRACE(QEL_TRACE_DEBUG, "Compare MAC addresses: expected=%s  found=%s, result=%d", expectedMac.c_str(),
            found.c_str(), result ? 1 : 0);
  return result;
}

// Walks up to 32 configured IPv4 interfaces and answers the 1-based position, in the SIOCGIFCONF
// list, of the first one that is loopback or not up. It answers -1 when there is none or a query
// fails.
int SocketUtilities::GetLocalInterfaceIndex() {
  std::lock_guard<std::mutex> lock(gInterfaceMutex);
  int sock = CreateSocket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) QEL_TRACE(QEL_TRACE_ERROR, "socket");
  ifreq entries[32];
  ifconf list;
  list.ifc_len = sizeof entries;
  list.ifc_req = entries;
  int result = -1;
  if (sock < 0 || ioctl(sock, SIOCGIFCONF, &list) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "ioctl(SIOCGIFCONF)");
  } else {
    // ifc_len comes back as the number of bytes actually filled, so this is the count of returned
    // entries.
    int count = list.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; ++i) {
      if (entries[i].ifr_addr.sa_family != AF_INET) continue;
      // A copy keeps the entry intact while SIOCGIFFLAGS writes the flags into the union that
      // shares storage with the address.
      ifreq flags = entries[i];
      if (ioctl(sock, SIOCGIFFLAGS, &flags) != 0) {
        QEL_TRACE(QEL_TRACE_ERROR, "ioctl(SIOCGIFFLAGS)");
        break;
      }
      bool loopback = (flags.ifr_flags & IFF_LOOPBACK) != 0;
      QEL_TRACE(QEL_TRACE_DEBUG, "Interface  ifrn_name=%s index=%d loopback=%d", entries[i].ifr_name, i + 1,
                flags.ifr_flags & IFF_LOOPBACK);
      if ((flags.ifr_flags & IFF_UP) && !loopback) continue;
      result = i + 1;
      break;
    }
  }
  if (sock >= 0) CloseSocket(sock);
  return result;
}

// Returns poll's result: 0 on time-out, -1 on error, otherwise 1. A hang-up counts as readable, so
// the caller's read sees the end of the stream. POLLPRI or POLLERR count as error, and both flags
// may be set together.
int SocketUtilities::SelectForReadAndError(int fd, bool& readable, bool& error, long timeoutMs) {
  short revents = 0;
  int result = PollOne(fd, POLLIN | POLLPRI, timeoutMs, &revents);
  readable = result > 0 && (revents & (POLLIN | POLLHUP));
  error = result > 0 && (revents & (POLLPRI | POLLERR));
  return result;
}

// Returns 0 with `timedOut` set on time-out, an errno value on failure, or -1 when poll woke with
// neither flag set; otherwise it returns ReadDatagram's result. Errors are checked before
// readability.
int SocketUtilities::SelectForReadAndReadDatagram(int sock, long timeoutMs, bool& timedOut, std::string& out,
                                                  sockaddr_in* from) {
  timedOut = false;
  out.clear();
  if (from) ClearAddress(*from);
  bool readable = false, error = false;
  int result = SelectForReadAndError(sock, readable, error, timeoutMs);
  if (result == 0) {
    timedOut = true;
    return 0;
  }
  if (result < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error at select(): %d", errno);
    return errno;
  }
  if (error) {
    QEL_TRACE(QEL_TRACE_ERROR, "Exception reported in select(): %d", errno);
    return errno;
  }
  if (readable) return ReadDatagram(sock, out, from);
  QEL_TRACE(QEL_TRACE_WARNING, "Weird case when waiting for RdV message");
  return -1;
}

// Reads one datagram of at most kDatagramMax bytes and returns 0 or recvfrom's errno. `from`
// receives at most one sockaddr_in worth of the sender's address.
int SocketUtilities::ReadDatagram(int sock, std::string& out, sockaddr_in* from) {
  out.clear();
  if (from) ClearAddress(*from);
  char buffer[kDatagramMax];
  sockaddr_in sender;
  socklen_t length = sizeof sender;
  ssize_t got = recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
  if (got < 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Error reported in recvfrom(): %d", errno);
    return errno;
  }
  out.assign(buffer, static_cast<size_t>(got));
  if (from) std::memcpy(from, &sender, length < sizeof sender ? length : sizeof sender);
  return 0;
}

bool SocketUtilities::SetSocketBlocking(int fd, bool blocking) {
  int nonBlocking = blocking ? 0 : 1;
  // FIONBIO takes a nonzero int to turn non-blocking mode on, hence the inverted flag.
  return ioctl(fd, FIONBIO, &nonBlocking) == 0;
}

bool SocketUtilities::SetSocketReceiveTimeoutInSeconds(int sock, int seconds) {
  // Zero seconds means no time-out for SO_RCVTIMEO.
  timeval value{seconds, 0};
  if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to set RCVTIMEO option.");
    return false;
  }
  return true;
}

bool SocketUtilities::SetSocketSendTimeoutInSeconds(int sock, int seconds) {
  timeval value{seconds, 0};
  if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to set SNDTIMEO option.");
    return false;
  }
  return true;
}

// Loops until all `len` bytes are accepted and returns 0, or -1 on any error other than EINTR. A
// `len` of zero or less sends nothing and returns 0.
int SocketUtilities::SendFull(int sock, const char* data, int len, int flags) {
  int sent = 0;
  while (sent < len) {
    ssize_t n = send(sock, data + sent, static_cast<size_t>(len - sent), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      QEL_TRACE(QEL_TRACE_ERROR, "SendFull Socket error sending");
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return 0;
}

// Reads exactly `len` bytes within `timeoutMs` overall and returns 0, or -1 on time-out, error or
// peer close. Each recv is non-blocking after poll, so a blocking socket never waits inside recv.
int SocketUtilities::RecvFull(int sock, char* buf, int len, int flags, long timeoutMs) {
  const char* self = "SocketUtilities::RecvFull()";
  uint32_t start = _Port_GetTickCount();
  int received = 0;
  while (received < len) {
    // Unsigned 32-bit difference: right across a wrap of the tick.
    long elapsed = static_cast<long>(_Port_GetTickCount() - start);
    // The wait for data is bounded by the time left, so a quiet peer cannot
    // hold a blocking socket past the time-out.
    short revents = 0;
    // Each poll waits only for the time left: with a 1000 ms time-out and 400 ms elapsed, it waits
    // at most 600 ms.
    if (elapsed > timeoutMs || PollOne(sock, POLLIN, timeoutMs - elapsed, &revents) == 0) {
      QEL_TRACE(QEL_TRACE_ERROR, "%s: Timeout", self);
      return -1;
    }
    ssize_t n = recv(sock, buf + received, static_cast<size_t>(len - received), flags | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      QEL_TRACE(QEL_TRACE_ERROR, "%s: Error receiving", self);
      return -1;
    }
    if (n == 0) {
      // A closed peer sends nothing more: waiting out the time-out would only
      // spin.
      QEL_TRACE(QEL_TRACE_ERROR, "%s: Connection closed", self);
      return -1;
    }
    received += static_cast<int>(n);
  }
  return 0;
}

// Reads an HTTP response until the body length given by Content-Length has arrived, the peer
// closes or the buffer is full, and returns the bytes received or -1 on error. `buf` is
// NUL-terminated after each read, and the strstr searches below rely on that terminator.
int SocketUtilities::HttpReadFull(int sock, char* buf, int bufSize, int flags) {
  const char* warning = "HttpReadFull: Content length is wrong: received=%d, headersLength=%d, contentLength=%d";
  int contentLength = -1;
  int headersLength = -1;
  int received = 0;
  if (!buf) return -1;
  buf[0] = '\0';
  if (bufSize <= 0) {
    QEL_TRACE(QEL_TRACE_WARNING, warning, received, headersLength, contentLength);
    QEL_TRACE(QEL_TRACE_DEBUG, "HttpReadFull: received=%d, headersLength=%d, contentLength=%d", received,
              headersLength, contentLength);
    return received;
  }
  while (received < bufSize) {
    ssize_t n = recv(sock, buf + received, static_cast<size_t>(bufSize - received), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      QEL_TRACE(QEL_TRACE_ERROR, "HttpReadFull: Socket error receiving");
      return -1;
    }
    received += static_cast<int>(n);
    buf[received] = '\0';
    if (n == 0) {
      QEL_TRACE(QEL_TRACE_DEBUG, "HttpReadFull: Connection closed");
      break;
    }
    if (contentLength < 0) {
      // The header name is matched case-sensitively across the whole buffer so far. Its value runs
      // to the next CRLF, and strtol skips the leading blank, so "Content-Length: 42\r\n" gives
      // 42.
      const char* field = std::strstr(buf, "Content-Length:");
      const char* end = field ? std::strstr(field, "\r\n") : nullptr;
      if (end) {
        const char* value = field + std::strlen("Content-Length:");
        // A value of 100 characters or more is ignored, and the search repeats after the next
        // read.
        if (end - value < 100) {
          std::string text(value, static_cast<size_t>(end - value));
          contentLength = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
        }
      }
    }
    if (headersLength < 0) {
      const char* blank = std::strstr(buf, "\r\n\r\n");
      // Until the blank line arrives, reading continues, because the length check below needs
      // headersLength.
      if (!blank) continue;
      // The header length includes the blank line: for "HTTP/1.1 200 OK\r\n\r\n", headersLength is
      // 19.
      headersLength = static_cast<int>(blank - buf) + 4;
    }
    // Stops exactly when the body is complete. Without a Content-Length header, reading goes on
    // until the peer closes or the buffer fills.
    if (contentLength >= 0 && received - headersLength == contentLength) break;
  }
  // A mismatch, including a missing header (left at -1), is only traced; the received count is
  // still returned.
  if (received != headersLength + contentLength)
    QEL_TRACE(QEL_TRACE_WARNING, warning, received, headersLength, contentLength);
  QEL_TRACE(QEL_TRACE_DEBUG, "HttpReadFull: received=%d, headersLength=%d, contentLength=%d", received,
            headersLength, contentLength);
  return received;
}

void SocketUtilities::PrintLastError(const char* text) {
  QEL_TRACE(QEL_TRACE_ERROR, "Socket Error %d - %s", errno, text ? text : "");
}

int SocketUtilities::CreateSocket(int family, int type, int protocol) {
  // Creation and closing share gSocketMutex, so they never run at once from different threads.
  std::lock_guard<std::mutex> lock(gSocketMutex);
  return socket(family, type, protocol);
}

int SocketUtilities::CloseSocket(int fd) {
  std::lock_guard<std::mutex> lock(gSocketMutex);
  return close(fd);
}

// Writes uppercase hex pairs joined by colons, so the bytes {0x0a, 0xff} give "0A:FF". Null bytes
// or a count of 0 give an empty string.
void SocketUtilities::FormatMacAddress(std::string& out, const unsigned char* bytes, int count) {
  out.clear();
  if (!bytes) return;
  for (int i = 0; i < count; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", bytes[i]);
    if (i > 0) out += ':';
    out += pair;
  }
}

void SocketUtilities::ClearAddress(sockaddr_in& address) {
  // Zeroes everything, sin_zero included, before setting the family.
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
}

// Takes the address and port in host order and converts them; MakeAddressN expects both already in
// network order.
sockaddr_in SocketUtilities::MakeAddress(unsigned ip, unsigned short port) { return MakeAddressN(htonl(ip), htons(port)); }

sockaddr_in SocketUtilities::MakeAddressN(unsigned ipN, unsigned short portN) {
  sockaddr_in address;
  ClearAddress(address);
  address.sin_addr.s_addr = ipN;
  address.sin_port = portN;
  return address;
}
