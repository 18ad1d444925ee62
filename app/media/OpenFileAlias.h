#ifndef BRELLOW_APP_MEDIA_OPENFILEALIAS_H
#define BRELLOW_APP_MEDIA_OPENFILEALIAS_H

#include <string>

// A path naming the very file `descriptor` holds open, for a library that
// opens files only by their path (libFLAC's metadata calls):
// "/proc/self/fd/N" leads to that file even once another one is renamed
// over its name, or it is unlinked, so every open of the alias reads what
// the descriptor reads. Empty where /proc does not lead back to the file
// (not mounted).
std::string OpenFileAlias(int descriptor);

#endif
