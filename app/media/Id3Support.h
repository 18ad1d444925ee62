#ifndef BRELLOW_APP_MEDIA_ID3SUPPORT_H
#define BRELLOW_APP_MEDIA_ID3SUPPORT_H

#include <string>

#include "Shared/QelEncoding/QelUtf8String.h"
#include "app/media/Id3RawTag.h"

// How ISO-8859-1 text of a tag is read: as Latin-1, or, for the locales
// whose tagging tools wrote code page 1251 bytes (taken as UTF-8 here), as
// UTF-8.
enum class Id3Latin1Rule { kLatin1, kEncodingLocale };

// A text field of a tag as UTF-8, by its encoding byte: ISO-8859-1 (see the
// rule), UTF-16 with byte-order mark, UTF-8 (kept only when valid). UTF-16
// big-endian without mark and unknown encodings give an empty text with an
// error in the log.
QelUtf8String Id3TextToUtf8(const Id3RawTag::Text& text, Id3Latin1Rule rule);

// The text of a text frame as UTF-8 (empty for a missing frame), with the
// "EncodingLocale" switch applied to ISO-8859-1 text.
void ID3_GetStringUtf8(const Id3RawTag::Frame* frame, QelUtf8String* out);

// The data of the PRIV frame of that owner, taken as Latin-1, in UTF-8;
// empty when there is none.
std::string GetPrivateFrameText(const Id3RawTag& tag, const char* owner);

// The genre of a TCON text: "17" and "(17)" give "Rock"; "(200)Name" gives
// "Name"; anything else stays as it is.
std::string MapId3Genre(const std::string& text);

// The leading decimal value of a text, as C strtol reads it.
long Id3Decimal(const std::string& text);

#endif
