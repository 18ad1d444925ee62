#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/SingleInstanceChannel.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadTestHelpers.h"

namespace {

const char kId[] = "KorvaneBrellowUI";

// Runs `work` on a thread of its own while this thread serves Qt's events,
// as the running instance's loop would.
void WhileServing(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread thread([&]() {
    work();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  thread.join();
  QCoreApplication::processEvents();
}

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Reply {
  std::string bytes;
  // The other side closed the connection within the wait.
  bool closed = false;
};

// Reads what comes back within `waitMs`, until the other side closes.
Reply Await(int fd, int waitMs) {
  Reply reply;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry = {fd, POLLIN, 0};
    if (poll(&entry, 1, 20) <= 0) continue;
    char buffer[256];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      reply.closed = true;
      break;
    }
    reply.bytes.append(buffer, static_cast<size_t>(got));
  }
  return reply;
}

// Sends raw bytes as a client and reads the answer.
Reply Exchange(const std::string& path, const std::string& bytes, int waitMs) {
  int fd = Connect(path);
  if (fd < 0) return Reply();
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Reply reply = Await(fd, waitMs);
  close(fd);
  return reply;
}

std::string Frame(uint32_t length, const std::string& body) {
  uint32_t network = htonl(length);
  return std::string(reinterpret_cast<const char*>(&network), 4) + body;
}

class SingleInstanceChannelTest : public ::testing::Test {
 protected:
  std::string Path() const { return _folder.Path(); }
  QString Folder() const { return QString::fromStdString(_folder.Path()); }

  // What a later start does: finds the lock held and sends its message.
  bool SecondStartSends(const QString& message) {
    SingleInstanceChannel second(kId, Folder());
    EXPECT_TRUE(second.IsRunning());
    EXPECT_FALSE(second.IsListening());
    bool delivered = false;
    WhileServing([&]() { delivered = second.SendMessage(message, 5000); });
    return delivered;
  }

  TempFolder _folder;
};

TEST_F(SingleInstanceChannelTest, TheFirstHoldsTheLockAndLaterOnesReachIt) {
  SingleInstanceChannel first(kId, Folder());
  ASSERT_TRUE(first.IsListening()) << first.Problem().toStdString();
  EXPECT_FALSE(first.IsRunning());
  EXPECT_TRUE(first.Problem().isEmpty());
  EXPECT_EQ(first.SocketPath().toStdString(), Path() + "/KorvaneBrellowUI.socket");
  EXPECT_EQ(first.LockPath().toStdString(), Path() + "/KorvaneBrellowUI.lock");
  struct stat info;
  ASSERT_EQ(lstat(first.SocketPath().toLocal8Bit().constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "only the user may connect";

  QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
  EXPECT_TRUE(SecondStartSends("Do I exist?"));
  EXPECT_TRUE(SecondStartSends(QString::fromUtf8("-s /home/ünïcode:/music")));
  ASSERT_EQ(received.count(), 2);
  EXPECT_EQ(received[0][0].toString(), "Do I exist?");
  EXPECT_EQ(received[1][0].toString(), QString::fromUtf8("-s /home/ünïcode:/music"));

  // The largest message passes whole; a larger one is not even sent.
  QString largest(SingleInstanceChannel::kMaxMessageBytes, 'x');
  EXPECT_TRUE(SecondStartSends(largest));
  ASSERT_EQ(received.count(), 3);
  EXPECT_EQ(received[2][0].toString(), largest);
  EXPECT_FALSE(SecondStartSends(largest + "x"));
  EXPECT_EQ(received.count(), 3);
}

TEST_F(SingleInstanceChannelTest, BadClientsAreRefusedAndTheChannelGoesOn) {
  SingleInstanceChannel first(kId, Folder());
  ASSERT_TRUE(first.IsListening());
  first.SetReadTimeoutMs(300);
  QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
  const std::string path = first.SocketPath().toStdString();
  const char kTimedOut[] = "message refused (not complete within the time-out)";
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
    size_t records;
  } cases[] = {
      {"silent client", "", kTimedOut, 1},
      {"half a length", std::string("\0\0", 2), kTimedOut, 1},
      {"shorter than announced", Frame(10, "abc"), kTimedOut, 1},
      {"huge length prefix", Frame(0xffffffffu, "x"), "4294967295 bytes is over the limit", 2},
      {"one byte over the cap", Frame(SingleInstanceChannel::kMaxMessageBytes + 1, "x"), "over the limit", 2},
      {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "over the limit", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectedErrors expected({c.logged, "message refused (too long)"});
    Reply reply;
    WhileServing([&]() { reply = Exchange(path, c.bytes, 3000); });
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "") << "no acknowledgement";
    EXPECT_EQ(expected.Seen(), c.records);
    EXPECT_EQ(received.count(), 0);
  }
  // Bytes after a whole message are left unread; the message counts.
  Reply reply;
  WhileServing([&]() { reply = Exchange(path, Frame(2, "hi") + "trailing", 3000); });
  EXPECT_EQ(reply.bytes, std::string(1, SingleInstanceChannel::kAcknowledgement));
  EXPECT_TRUE(reply.closed);
  ASSERT_EQ(received.count(), 1);
  EXPECT_EQ(received[0][0].toString(), "hi");
  EXPECT_TRUE(SecondStartSends("Do I exist?"));
}

// Silent connections past the limit are closed at once; the ones held
// time out, and then a message passes again.
TEST_F(SingleInstanceChannelTest, ManySilentClientsDoNotStopIt) {
  SingleInstanceChannel first(kId, Folder());
  ASSERT_TRUE(first.IsListening());
  // Long enough that the held ones are still open when the refused ones
  // are counted, even on a busy machine.
  first.SetReadTimeoutMs(5000);
  const std::string path = first.SocketPath().toStdString();
  ExpectedErrors expected(
      {"connections open, refusing another", "not complete within the time-out", "message refused"});
  const int extra = 4;
  const int all = SingleInstanceChannel::kMaxConnections + extra;
  std::vector<int> sockets;
  auto closedCount = [&]() {
    int closed = 0;
    for (int fd : sockets) {
      char byte;
      closed += recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 ? 1 : 0;
    }
    return closed;
  };
  auto serveUntil = [&](int closed) {
    WhileServing([&]() { WaitFor([&] { return closedCount() >= closed; }); });
  };
  WhileServing([&]() {
    for (int i = 0; i < all; ++i) sockets.push_back(Connect(path));
  });
  serveUntil(extra);
  EXPECT_EQ(closedCount(), extra);
  serveUntil(all);
  EXPECT_EQ(closedCount(), all);
  for (int fd : sockets) close(fd);
  EXPECT_TRUE(SecondStartSends("Do I exist?"));
}

// What a process that died leaves behind: its lock file and its socket.
TEST_F(SingleInstanceChannelTest, ADeadProcessLeavesNothingThatStopsTheNext) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::ofstream(Path() + "/KorvaneBrellowUI.lock") << dead << "\n"
                                                   << QCoreApplication::applicationName().toStdString() << "\n"
                                                   << host << "\n";
  int leftover = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s/KorvaneBrellowUI.socket", Path().c_str());
  ASSERT_EQ(bind(leftover, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(leftover);

  SingleInstanceChannel first(kId, Folder());
  EXPECT_FALSE(first.IsRunning());
  ASSERT_TRUE(first.IsListening()) << first.Problem().toStdString();
  QSignalSpy received(&first, &SingleInstanceChannel::messageReceived);
  EXPECT_TRUE(SecondStartSends("Do I exist?"));
  EXPECT_EQ(received.count(), 1);
}

// A held lock whose holder does not answer still means "running".
TEST_F(SingleInstanceChannelTest, AHeldLockCountsWithoutAnAnswer) {
  SingleInstanceChannel first(kId, Folder());
  ASSERT_TRUE(first.IsListening());
  SingleInstanceChannel second(kId, Folder());
  EXPECT_TRUE(second.IsRunning());
  // The first one's loop does not run: no acknowledgement comes.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.SendMessage("Do I exist?", 300));
  // The wait ends with its 300 ms, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(second.IsRunning());
}

// What keeps a second process off is the lock, wherever the socket is: a
// start whose session puts the socket elsewhere, or whose socket path the
// system cannot take, still finds the first one running.
TEST_F(SingleInstanceChannelTest, TheLockAloneKeepsASecondOneOff) {
  TempFolder otherSession;
  const std::string tooLong = Path() + "/" + std::string(100, 'x');
  ASSERT_EQ(mkdir(tooLong.c_str(), 0700), 0);
  {
    SingleInstanceChannel first(kId, Folder());
    ASSERT_TRUE(first.IsListening());
    SingleInstanceChannel second(kId, Folder(), QString::fromStdString(otherSession.Path()));
    EXPECT_TRUE(second.IsRunning());
    EXPECT_FALSE(second.HoldsLock());
    EXPECT_FALSE(second.SendMessage("Do I exist?", 300)) << "nothing listens in the other session's folder";
  }
  SingleInstanceChannel first(kId, Folder(), QString::fromStdString(tooLong));
  EXPECT_FALSE(first.IsRunning());
  EXPECT_TRUE(first.HoldsLock());
  EXPECT_FALSE(first.IsListening());
  EXPECT_NE(first.Problem().indexOf("is longer than the system's limit of 107 bytes"), -1)
      << first.Problem().toStdString();
  SingleInstanceChannel second(kId, Folder(), QString::fromStdString(tooLong));
  EXPECT_TRUE(second.IsRunning());
  EXPECT_FALSE(second.SendMessage("Do I exist?", 300));
}

TEST(SingleInstanceChannel, WithoutALockFolderThereIsNoCheck) {
  SingleInstanceChannel channel(kId, QString());
  EXPECT_FALSE(channel.IsRunning());
  EXPECT_FALSE(channel.HoldsLock());
  EXPECT_FALSE(channel.IsListening());
  EXPECT_EQ(channel.Problem(), "no folder for the lock that only this user controls");
  EXPECT_FALSE(channel.SendMessage("Do I exist?", 100));
}

}  // namespace
