/*
 * Wraps an Mp4File's brand, atom and metadata queries into yes-or-no answers with out-parameters.
 * Most functions assert on a null file, reset their outputs, then return false for null; the
 * gapless reader neither asserts nor resets.
 */
#include "app/media/Mp4Helpers.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Shared/QelBase/QelTrace.h"
#include "app/media/mp4/Mp4File.h"

namespace {

// Clears the text before the null check, so a caller gets an empty string on every false from a
// null file.
bool GetItemText(const Mp4File* file, const char* type, std::string& text) {
  QEL_ASSERT(file);
  text.clear();
  if (!file) return false;
  return file->GetMetadataString(type, text);
}

}  // namespace

namespace Mp4Helpers {

bool isFtyp(const Mp4File* file, const char* brand) {
  QEL_ASSERT(file);
  if (!file || !brand) return false;
  const std::string major = file->GetMajorBrand();
  const size_t length = strlen(brand);
  // A prefix match: brand "m4a" against major "M4A " compares three bytes and passes, while a
  // major brand shorter than the brand fails.
  if (major.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (tolower(static_cast<unsigned char>(major[i])) != tolower(static_cast<unsigned char>(brand[i]))) return false;
  }
  return true;
}

bool isAppleLossless(const Mp4File* file) {
  QEL_ASSERT(file);
  return file && file->FindAtom("moov.trak.mdia.minf.stbl.stsd.alac") != nullptr;
}

bool GetMdatAtomPosition(const Mp4File* file, uint64_t& start, uint64_t& end) {
  QEL_ASSERT(file);
  start = end = 0;
  return file && file->GetMdatPosition(start, end);
}

bool GetAlbumArtPosition(const Mp4File* file, uint32_t& offset, uint32_t& size) {
  QEL_ASSERT(file);
  offset = size = 0;
  return file && file->GetMetadataCoverArtPosition(&offset, &size, 0);
}

bool GetXid(const Mp4File* file, std::string& xid) { return GetItemText(file, "xid ", xid); }

bool GetCopyright(const Mp4File* file, std::string& copyright) { return GetItemText(file, "cprt", copyright); }

bool GetITunSmpbGaplessInfo(const Mp4File* file, uint64_t& encoderDelay, uint64_t& validSamples) {
  if (!file) return false;
  const auto items = file->GetMetadataFreeform("com.apple.iTunes", "iTunSMPB");
  // Only the first freeform item's first value is read.
  if (items.empty() || items.front()->values.empty() || items.front()->values.front().bytes.empty()) return false;
  const auto& bytes = items.front()->values.front().bytes;
  const std::string text(bytes.begin(), bytes.end());  // zero-terminated by c_str()
  unsigned long long delay = encoderDelay;
  unsigned long long valid = validSamples;
  // Skips the first and third hex words, so one parsed word sets only the delay. The result is
  // true whenever the text exists, even if nothing parses.
  const int fields = sscanf(text.c_str(), "%*x %llx %*x %llx", &delay, &valid);
  if (fields >= 1) encoderDelay = delay;
  if (fields >= 2) validSamples = valid;
  return true;
}

}  // namespace Mp4Helpers
