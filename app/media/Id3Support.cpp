/*
 * Turns the text fields of Id3RawTag frames into UTF-8 and reads a few values from frames: a text
 * frame's text, a PRIV frame's data, a TCON genre and a decimal. Id3TextToUtf8 chooses a converter
 * by the encoding byte, and a conversion that reports an error gives an empty text, not a partial
 * one.
 */
#include "app/media/Id3Support.h"

#include <cstdlib>
#include <vector>

#include "Shared/QelBase/QelByteReader.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelLatin1String.h"
#include "Shared/QelEncoding/QelUtf16String.h"
#include "app/media/GenreNames.h"
#include "app/media/ParserSwitches.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Units are read in pairs, so a trailing odd byte is dropped, and a text that is only a byte-order
// mark gives an empty result.
QelUtf8String FromUtf16(const std::string& bytes) {
  QelByteReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  bool bigEndian = false;  // without a mark, as most writers store it
  if (reader.Next("\xFE\xFF", 2)) {
    bigEndian = true;
    reader.Skip(2);
  } else if (reader.Next("\xFF\xFE", 2)) {
    reader.Skip(2);
  }
  std::vector<uint16_t> units;
  while (reader.Remaining() >= 2) units.push_back(bigEndian ? reader.U16Be() : reader.U16Le());
  if (units.empty()) return QelUtf8String();
  QelUtf8String text(QelUtf16String(units.data(), units.size()));
  if (text.GetError() != 0) return QelUtf8String();
  return text;
}

}  // namespace

QelUtf8String Id3TextToUtf8(const Id3RawTag::Text& text, Id3Latin1Rule rule) {
  switch (text.encoding) {
    case 0: {
      if (text.bytes.empty()) return QelUtf8String();
      // The "EncodingLocale" switch is read on every call, and only under this rule. With "ru" or
      // "uk" the bytes are taken as UTF-8 and dropped if that fails; any other value falls through
      // to Latin-1.
      if (rule == Id3Latin1Rule::kEncodingLocale) {
        const std::string locale = ReadParserTextSwitch("EncodingLocale", "");
        if (locale == "ru" || locale == "uk") {
          QelUtf8String utf8(text.bytes.data(), static_cast<int>(text.bytes.size()), true);
          if (utf8.GetError() != 0) return QelUtf8String();
          return utf8;
        }
      }
      return QelUtf8String(QelLatin1String(text.bytes.data(), static_cast<int>(text.bytes.size())));
    }
    case 1:
      return FromUtf16(text.bytes);
    case 3: {
      QelUtf8String utf8(text.bytes.data(), static_cast<int>(text.bytes.size()), true);
      if (utf8.GetError() != 0) return QelUtf8String();
      return utf8;
    }
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Encoding Unknown!!! (%d)", text.encoding);
      return QelUtf8String();
  }
}

// Because `out` is cleared first, a null frame, or one that GetText rejects, leaves it empty.
void ID3_GetStringUtf8(const Id3RawTag::Frame* frame, QelUtf8String* out) {
  *out = QelUtf8String();
  Id3RawTag::Text text;
  if (!frame || !Id3RawTag::GetText(*frame, text)) return;
  *out = Id3TextToUtf8(text, Id3Latin1Rule::kEncodingLocale);
}

// Only the first PRIV frame whose owner matches is used: an empty data there returns empty without
// looking further.
std::string GetPrivateFrameText(const Id3RawTag& tag, const char* owner) {
  for (const Id3RawTag::Frame& frame : tag.GetFrames()) {
    if (frame.id != "PRIV") continue;
    std::string frameOwner;
    std::string data;
    if (!Id3RawTag::GetOwnerAndData(frame, frameOwner, data) || frameOwner != owner) continue;
    if (data.empty()) return std::string();
    QelUtf8String utf8(QelLatin1String(data.data(), static_cast<int>(data.size())));
    return std::string(utf8.GetBytes(), utf8.GetSizeInBytes());
  }
  return std::string();
}

std::string MapId3Genre(const std::string& text) {
  long number = -1;
  std::string remainder;
  bool parenthesised = false;
  // Only two forms are parsed: all digits, or "(" digits ")" with optional text after. Empty text
  // and every other form come back unchanged, and so do more than nine digits.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 9) return text;
    number = strtol(text.c_str(), nullptr, 10);
  } else if (!text.empty() && text[0] == '(') {
    size_t close = 1;
    while (close < text.size() && IsDigit(text[close])) ++close;
    if (close >= text.size() || text[close] != ')' || close - 1 > 9) return text;
    // "()" counts as 0. For "(200)Name", close stops at 4 on ')', so number is 200 and remainder
    // is "Name".
    number = close > 1 ? strtol(text.substr(1, close - 1).c_str(), nullptr, 10) : 0;
    remainder = text.substr(close + 1);
    parenthesised = true;
  } else {
    return text;
  }
  if (const char* name = GetGenreName(number)) return name;
  // A name from the table wins. For "(200)Name", when 200 has no name, the result is "Name", while
  // "(200)X" stays whole.
  if (parenthesised && number >= 148 && number <= 254 && remainder.size() >= 2) return remainder;
  return text;
}

long Id3Decimal(const std::string& text) { return strtol(text.c_str(), nullptr, 10); }
