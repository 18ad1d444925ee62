#ifndef BRELLOW_TESTS_QEL_TEMPFOLDER_H
#define BRELLOW_TESTS_QEL_TEMPFOLDER_H

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

// A fresh folder under /tmp for one test, removed with its contents after.
class TempFolder {
 public:
  // Below `base`, or below /tmp when no folder can be made there.
  explicit TempFolder(const std::string& base = "/tmp") {
    std::string pattern = base + "/brellow-qel-XXXXXX";
    const char* made = mkdtemp(&pattern[0]);
    if (made == nullptr) {
      pattern = "/tmp/brellow-qel-XXXXXX";
      made = mkdtemp(&pattern[0]);
    }
    _path = made != nullptr ? made : "";
  }
  ~TempFolder() {
    nftw(_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return _path; }
  std::string File(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

inline unsigned FileMode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

#endif
