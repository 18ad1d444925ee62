/*
 * Provides path helpers built on QelFilePath and QelUtf8String. SplitPath cuts at the last slash,
 * and MakeSafeFilePathString maps bytes through a table of unsafe bytes that is built once, on
 * first use.
 */
#include "Shared/QelEncoding/QelPathUtils.h"

#include "Shared/QelBase/QelTrace.h"

#include <array>
#include <cstring>
#include <string>

namespace {

using UnsafeSet = std::array<bool, 256>;

const UnsafeSet& Unsafe() {
  static const UnsafeSet set = [] {
    UnsafeSet s{};
    for (int b = 0; b < 0x20; ++b) s[b] = true;
    // Marks bytes 0x00-0x1F plus the listed punctuation; bytes at or above 0x80 stay unmarked, so
    // multi-byte UTF-8 passes through unchanged.
    for (const char* c = "\\/:*?\"<>|+,.;[]"; *c; ++c) s[static_cast<unsigned char>(*c)] = true;
    return s;
  }();
  return set;
}

bool IsContinuationByte(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

bool QelPathUtils::SplitPath(const QelFilePath& path, QelFilePath* folder, QelFilePath* file) {
  if (path.GetSizeInBytes() == 0 || path.GetError() != 0) return false;
  if (!folder && !file) return false;
  // Working on a copy lets an output be the path object itself, since later steps never read the
  // path's own content again.
  std::string text(path.GetBytes(), static_cast<size_t>(path.GetSizeInBytes()));
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    if (file) *file = path;
    if (folder && file) *folder = QelFilePath(".");
    return true;
  }
  // Each part goes through validation: a cut inside a character is caught.
  if (file) *file = QelFilePath(text.substr(slash + 1));
  // A leading slash gives an empty folder: "/a" splits into "" and "a".
  if (folder) *folder = QelFilePath(text.substr(0, slash));
  return true;
}

void QelPathUtils::MakeSafeFilePathString(const QelUtf8String& in, int maxLength, QelUtf8String* out) {
  if (!out) {
    QEL_TRACE(QEL_TRACE_ERROR, "Null output parameter.");
    return;
  }
  const UnsafeSet& unsafe = Unsafe();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.GetBytes());
  const unsigned char* end = p + in.GetSizeInBytes();
  while (p < end && *p == ' ') ++p;

  std::string result;
  for (; p < end && *p != 0; ++p) {
    // Once maxLength bytes are kept, continuation bytes still finish the current character: with
    // maxLength 3, "abé" keeps all four bytes.
    if (static_cast<int>(result.size()) >= maxLength && !IsContinuationByte(*p)) break;
    result.push_back(unsafe[*p] ? '_' : static_cast<char>(*p));
  }
  size_t kept = result.find_last_not_of(' ');
  // An empty or all-blank result has no non-blank byte and is erased entirely.
  result.erase(kept == std::string::npos ? 0 : kept + 1);
  *out = QelUtf8String(result);
}
