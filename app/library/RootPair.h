#ifndef BRELLOW_APP_LIBRARY_ROOTPAIR_H
#define BRELLOW_APP_LIBRARY_ROOTPAIR_H

#include <set>
#include <string>
#include <utility>

// The kind of a scanned root folder, as stored in ROOTS.RootType. Every root
// of this program holds music.
enum RootType { ROOT_TYPE_UNKNOWN = 0, ROOT_TYPE_MUSIC = 1 };

// A root folder: its type and its absolute path.
using RootPair = std::pair<RootType, std::string>;
// Ordered by type, then by the path's bytes (a path sorts before the longer
// paths it begins): the order in which a pass handles roots.
using RootFolderSet = std::set<RootPair>;

#endif
