#ifndef BRELLOW_APP_LIBRARY_DISPLAYPATH_H
#define BRELLOW_APP_LIBRARY_DISPLAYPATH_H

#include <string>
#include <vector>

// The stored form of a record's folder names: joined with "|", no separator
// before the first name, empty for none.
std::string JoinDisplayPath(const std::vector<std::string>& parts);
// The folder names of a stored display path; one leading "|" is skipped.
std::vector<std::string> SplitDisplayPath(const std::string& displayPath);

#endif
