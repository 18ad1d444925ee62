// Timed driver: the configuration folder's check at start where the group
// list holds 50,000 groups and the home folder, of the user's own group
// under a umask of 002, has an access ACL that lets 0 or 100 named groups
// write. Every named group lists only the user, so each is judged against
// the whole group and account lists. The account databases are written to a
// scratch folder and bind-mounted over /etc/passwd and /etc/group in a mount
// namespace of the driver's own, so it needs root.
#include "app/config/UserFolderCheck.h"

#include <acl/libacl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int kGroups = 50000;
const gid_t kFirstGid = 10000;
const gid_t kOwnGid = 4300;

double NowS(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The gids of `count` groups spread evenly over the group list.
std::vector<gid_t> NamedGroups(int count) {
  std::vector<gid_t> gids;
  for (int i = 0; i < count; ++i) gids.push_back(kFirstGid + (2 * i + 1) * (kGroups / (2 * count)));
  return gids;
}

bool MountAccounts(const std::string& scratch) {
  {
    std::ofstream passwd(scratch + "/passwd");
    passwd << "me:x:" << geteuid() << ":" << kOwnGid << "::/:/bin/sh\n";
    for (int i = 0; i < 1000; ++i) passwd << "user" << i << ":x:" << 5000 + i << ":" << 5000 + i << "::/:/bin/sh\n";
    std::ofstream group(scratch + "/group");
    group << "me:x:" << kOwnGid << ":\n";
    const std::vector<gid_t> named = NamedGroups(100);
    for (int i = 0; i < kGroups; ++i) {
      const gid_t gid = kFirstGid + i;
      const bool mine = std::find(named.begin(), named.end(), gid) != named.end();
      group << "group" << gid << ":x:" << gid << ":" << (mine ? "me" : "user1,user2") << "\n";
    }
    if (!passwd || !group) return false;
  }
  return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount((scratch + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
         mount((scratch + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

// Gives the home folder an ACL that lets `named` groups write, and times the
// check `runs` times, by the clock and by the CPU time it takes (the
// figure to compare on a machine shared with other work).
bool Run(const std::string& home, int named, int runs) {
  std::string text = "u::rwx,g::rwx,o::r-x";
  for (gid_t gid : NamedGroups(named)) text += ",g:" + std::to_string(gid) + ":rwx";
  if (named > 0) text += ",m::rwx";
  acl_t acl = acl_from_text(text.c_str());
  const bool set = acl != nullptr && acl_set_file(home.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  if (!set || chmod(home.c_str(), 0775) != 0) return false;
  std::vector<double> times, cpuTimes;
  for (int i = 0; i < runs; ++i) {
    std::string problem;
    const double start = NowS(CLOCK_MONOTONIC);
    const double cpuStart = NowS(CLOCK_PROCESS_CPUTIME_ID);
    const std::string folder = UserFolderCheck::Establish(problem);
    cpuTimes.push_back(NowS(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
    times.push_back(NowS(CLOCK_MONOTONIC) - start);
    if (folder.empty()) {
      fprintf(stderr, "refused: %s\n", problem.c_str());
      return false;
    }
  }
  printf("%3d named groups among %d: %d checks, median %.3f s (CPU %.3f s), slowest %.3f s\n", named, kGroups, runs,
         Median(times), Median(cpuTimes), *std::max_element(times.begin(), times.end()));
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  if (geteuid() != 0 || runs < 1) {
    fprintf(stderr, "usage (as root): %s [RUNS]\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/brellow-folder-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string scratch = pattern;
  const std::string home = scratch + "/home";
  bool ran = mkdir(home.c_str(), 0700) == 0 && chown(home.c_str(), geteuid(), kOwnGid) == 0 && MountAccounts(scratch);
  if (ran) {
    setenv("HOME", home.c_str(), 1);
    ran = Run(home, 0, runs) && Run(home, 100, runs);
  }
  std::filesystem::remove_all(scratch);
  return ran ? 0 : 1;
}
