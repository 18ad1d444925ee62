/*
 * Returns the /proc alias of a descriptor only when stat through the alias reaches the device and
 * inode that fstat reports.
 */
#include "Shared/QelPort/OpenFileAlias.h"

#include <sys/stat.h>

std::string OpenFileAlias(int descriptor) {
  const std::string alias = "/proc/self/fd/" + std::to_string(descriptor);
  struct stat held;
  struct stat reached;
  if (fstat(descriptor, &held) != 0 || stat(alias.c_str(), &reached) != 0 || held.st_dev != reached.st_dev ||
      held.st_ino != reached.st_ino) {
    return std::string();
  }
  return alias;
}
