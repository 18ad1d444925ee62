#ifndef BRELLOW_APP_LIBRARY_TEXTHASH_H
#define BRELLOW_APP_LIBRARY_TEXTHASH_H

#include <string>

// The signed decimal text of the lookup3 hash of `text` with the library's
// fixed seed. It is stored (the account identity of "ServerDatabase.db") and
// sent (album keys), so the seed never changes.
std::string TextHash(const std::string& text);

#endif
