#ifndef BRELLOW_FUZZ_FUZZTEMPFOLDER_H
#define BRELLOW_FUZZ_FUZZTEMPFOLDER_H

#include <cstddef>
#include <cstdint>
#include <string>

// A folder of the harness's own under $TMPDIR (else /dev/shm, else /tmp),
// for parsers that read their input from a file as the program does;
// removed when the fuzzer exits.
class FuzzTempFolder {
 public:
  explicit FuzzTempFolder(const char* prefix);
  ~FuzzTempFolder();
  FuzzTempFolder(const FuzzTempFolder&) = delete;
  FuzzTempFolder& operator=(const FuzzTempFolder&) = delete;

  const std::string& Path() const { return _path; }
  std::string File(const char* name) const { return _path + "/" + name; }
  // Replaces the file's content with the bytes; aborts when it cannot.
  std::string Write(const char* name, const uint8_t* data, size_t size) const;

 private:
  std::string _path;
};

#endif
