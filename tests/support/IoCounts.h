#ifndef BRELLOW_TESTS_SUPPORT_IOCOUNTS_H
#define BRELLOW_TESTS_SUPPORT_IOCOUNTS_H

#include <cstdint>

// The kernel's counts of reads (/proc/.../io), so that a test bounds what
// code reads without timing it. A count that cannot be had fails the test.
class IoCounts {
 public:
  // Bytes the process has read so far through read() and its kin ("rchar").
  static uint64_t ProcessBytesRead();
  // Read calls of the calling thread so far ("syscr"); reading the count
  // makes read calls of its own.
  static uint64_t ThreadReadCalls();
};

#endif
