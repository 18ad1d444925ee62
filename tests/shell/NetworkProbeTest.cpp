#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Shared/QelOpt/SocketUtilities.h"
#include "app/config/ConfigManager.h"
#include "app/shell/NetworkProbe.h"
#include "tests/engine/EngineProcess.h"
#include "tests/support/ExpectedErrors.h"

namespace {

// A loopback TCP port: listening (with `backlog`), or bound only, so that
// connections are refused.
class LoopbackPort {
 public:
  LoopbackPort(bool listening, int backlog = 16) : _socket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(_socket, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
    _port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(listen(_socket, backlog), 0);
    }
  }
  ~LoopbackPort() { close(_socket); }
  std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(_port); }
  unsigned short Port() const { return _port; }

 private:
  int _socket;
  unsigned short _port = 0;
};

void SetReachabilityHost(const std::string& value) {
  TheConfig->SetOverrideConfigString("ReachabilityHost", "", value, 400);
}

// Runs one tick and waits for its probe's report: the events it raised.
std::vector<std::string> TickAndWait(NetworkProbe& probe) {
  QSignalSpy probed(&probe, &NetworkProbe::probed);
  std::vector<std::string> events;
  QObject context;
  QObject::connect(&probe, &NetworkProbe::networkReachable, &context, [&]() { events.push_back("reachable"); });
  QObject::connect(&probe, &NetworkProbe::networkUnreachable, &context, [&]() { events.push_back("unreachable"); });
  QObject::connect(&probe, &NetworkProbe::networkSwitched, &context, [&]() { events.push_back("switched"); });
  probe.Tick();
  if (probed.count() == 0) {
    EXPECT_TRUE(probed.wait(10000));
  }
  return events;
}

class NetworkProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(EngineProcess::Start().Initialised()); }
  void SetUp() override { SetReachabilityHost("127.0.0.1:9"); }
  void TearDown() override { TheConfig->SetARPAddress(""); }
};

// The probe's answers as the worker reports them, against what the last
// sign-in stored, one tick per row and the state carried from row to row.
TEST_F(NetworkProbeTest, EventsFollowTheStateTable) {
  struct Row {
    const char* stored;
    bool reached;
    const char* address;
    const char* event;
  } rows[] = {
      // Nothing stored yet: nothing is ever reported.
      {"", false, "", ""},
      {"", true, "00:1A:2B:3C:4D:5E", ""},
      {"", false, "", ""},
      // The stored network: reachable once, until it is lost.
      {"00:1A:2B:3C:4D:5E", false, "", ""},
      {"00:1A:2B:3C:4D:5E", true, "00:1A:2B:3C:4D:5E", "reachable"},
      {"00:1A:2B:3C:4D:5E", true, "00:1A:2B:3C:4D:5E", ""},
      {"00:1A:2B:3C:4D:5E", false, "", "unreachable"},
      {"00:1A:2B:3C:4D:5E", false, "", ""},
      {"00:1A:2B:3C:4D:5E", true, "00:1A:2B:3C:4D:5E", "reachable"},
      // Another network: switched once per change, not on every tick.
      {"00:1A:2B:3C:4D:5E", true, "66:77:88:99:AA:BB", "switched"},
      {"00:1A:2B:3C:4D:5E", true, "66:77:88:99:AA:BB", ""},
      {"00:1A:2B:3C:4D:5E", true, "CC:DD:EE:FF:00:11", "switched"},
      {"00:1A:2B:3C:4D:5E", true, "00:1A:2B:3C:4D:5E", ""},
      {"00:1A:2B:3C:4D:5E", true, "66:77:88:99:AA:BB", "switched"},
      {"00:1A:2B:3C:4D:5E", false, "", "unreachable"},
      {"00:1A:2B:3C:4D:5E", true, "66:77:88:99:AA:BB", "switched"},
      // An interface without a link-level address is another network.
      {"00:1A:2B:3C:4D:5E", true, "", "switched"},
      // The next sign-in stored the new address.
      {"66:77:88:99:AA:BB", true, "66:77:88:99:AA:BB", ""},
      {"66:77:88:99:AA:BB", false, "", "unreachable"},
      // An emptied address stops the reports, the loss of the network too.
      {"", true, "66:77:88:99:AA:BB", ""},
      {"", false, "", ""},
  };
  const Row* current = nullptr;
  NetworkProbe probe(
      [&current](const std::string&, unsigned short, AbortCallback*, std::string& address) {
        address = current->address;
        return current->reached;
      },
      nullptr);
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(index++));
    TheConfig->SetARPAddress(row.stored);
    current = &row;
    std::vector<std::string> expected;
    if (*row.event) expected.push_back(row.event);
    EXPECT_EQ(TickAndWait(probe), expected);
  }
}

TEST_F(NetworkProbeTest, TheProbeGoesToTheReachabilityHostAndPort) {
  struct Case {
    std::string value;
    const char* host;
    unsigned short port;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"connectivity.example.com", "connectivity.example.com", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SetReachabilityHost(c.value);
    std::string host;
    unsigned short port = 0;
    NetworkProbe probe(
        [&](const std::string& probedHost, unsigned short probedPort, AbortCallback*, std::string&) {
          host = probedHost;
          port = probedPort;
          return false;
        },
        nullptr);
    TickAndWait(probe);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
  // A value that names no host and port counts as a failed probe.
  ExpectedErrors expected("is not a host with an optional :port");
  SetReachabilityHost("127.0.0.1:http");
  bool called = false;
  NetworkProbe probe(
      [&](const std::string&, unsigned short, AbortCallback*, std::string&) {
        called = true;
        return true;
      },
      nullptr);
  QSignalSpy probed(&probe, &NetworkProbe::probed);
  probe.Tick();
  ASSERT_EQ(probed.count(), 1);
  EXPECT_FALSE(probed[0][0].toBool());
  EXPECT_FALSE(called);
  EXPECT_EQ(expected.Seen(), 1u);
}

// Loopback has no link-level address: a connection reports an empty one.
TEST_F(NetworkProbeTest, ARealProbeOfALoopbackListener) {
  LoopbackPort listener(true);
  SetReachabilityHost(listener.HostAndPort());
  TheConfig->SetARPAddress("00:1A:2B:3C:4D:5E");
  NetworkProbe probe;
  QSignalSpy probed(&probe, &NetworkProbe::probed);
  EXPECT_EQ(TickAndWait(probe), std::vector<std::string>({"switched"}));
  ASSERT_EQ(probed.count(), 1);
  EXPECT_TRUE(probed[0][0].toBool());
  EXPECT_EQ(probed[0][1].toString(), "");

  ExpectedErrors refused({"Failed to create a test socket", "Connection to 127.0.0.1:", "ConnectWithTimeout()"});
  LoopbackPort closed(false);
  SetReachabilityHost(closed.HostAndPort());
  EXPECT_EQ(TickAndWait(probe), std::vector<std::string>({"unreachable"}));
  EXPECT_GE(refused.Seen(), 1u);
}

// A host that never answers holds the worker, not the owner's thread: the
// owner's timers keep firing, further ticks are skipped, and the probe's
// end does not wait out the connection's time-out.
TEST_F(NetworkProbeTest, ASilentHostLeavesTheOwnersThreadFree) {
  // A listener whose queue is full: the kernel drops further connection
  // requests unanswered.
  LoopbackPort silent(true, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(silent.Port());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  SetReachabilityHost(silent.HostAndPort());
  std::atomic<int> probes{0};
  auto* probe = new NetworkProbe(
      [&probes](const std::string& host, unsigned short port, AbortCallback* abort, std::string& address) {
        ++probes;
        unsigned ip = 0, localIp = 0;
        return SocketUtilities::GetLocalInterfaceToReachHost(host.c_str(), port, ip, localIp, address, abort);
      },
      nullptr);
  QSignalSpy probed(probe, &NetworkProbe::probed);
  int ticks = 0;
  QTimer ui;
  QObject::connect(&ui, &QTimer::timeout, [&ticks]() { ++ticks; });
  ui.start(20);
  probe->Tick();
  // Held by the probe, one turn of the owner's loop would last the
  // connection's 30-second time-out; a busy machine delays a turn by far
  // less, and the owner's timer may then fire only now and then.
  QElapsedTimer clock;
  clock.start();
  qint64 longestTurn = 0;
  while (clock.elapsed() < 1000) {
    QElapsedTimer turn;
    turn.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    probe->Tick();
    longestTurn = std::max(longestTurn, turn.elapsed());
  }
  EXPECT_LT(longestTurn, 10000) << "the owner's thread was held";
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(probed.count(), 0);
  clock.restart();
  delete probe;
  EXPECT_LT(clock.elapsed(), 10000) << "the end waited out the connection";
  for (int fd : fillers) close(fd);
}

TEST_F(NetworkProbeTest, ASecondStartMakesNoSecondTimer) {
  std::atomic<int> probes{0};
  NetworkProbe probe(
      [&probes](const std::string&, unsigned short, AbortCallback*, std::string&) {
        ++probes;
        return false;
      },
      nullptr);
  EXPECT_FALSE(probe.IsStarted());
  probe.Start(50);
  probe.Start(50);
  EXPECT_TRUE(probe.IsStarted());
  EXPECT_EQ(probe.findChildren<QTimer*>().size(), 1);
  QSignalSpy probed(&probe, &NetworkProbe::probed);
  EXPECT_TRUE(probed.wait(5000));
  EXPECT_GE(probes, 1);
}

}  // namespace
