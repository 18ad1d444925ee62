#ifndef BRELLOW_SHARED_QELPORT_OPENFILEALIAS_H
#define BRELLOW_SHARED_QELPORT_OPENFILEALIAS_H

#include <string>

// A path naming the very file or folder `descriptor` holds open, for a
// library that opens files only by their path (libFLAC's metadata calls,
// the logging library): "/proc/self/fd/N" leads to what the descriptor
// holds even once another file is renamed over its name, or it is
// unlinked, so every open of the alias reads what the descriptor reads.
// Empty where /proc does not lead back to it (not mounted).
std::string OpenFileAlias(int descriptor);

#endif
