#ifndef BRELLOW_TESTS_SUPPORT_TEMPFOLDER_H
#define BRELLOW_TESTS_SUPPORT_TEMPFOLDER_H

#include <string>

// A fresh folder for one test, removed with everything in it when the object
// goes. It is made below `base` when given and possible (a memory-backed
// /dev/shm keeps tests of many small writes fast), else below $TMPDIR or /tmp.
class TempFolder {
 public:
  explicit TempFolder(const std::string& base = "");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return _path; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

// The permission bits of `path`, 0 when it does not exist.
unsigned FileMode(const std::string& path);

#endif
