#ifndef BRELLOW_MUSICTRANSCODER_CLIENTFINGERPRINT_H
#define BRELLOW_MUSICTRANSCODER_CLIENTFINGERPRINT_H

#include <cstdint>
#include <vector>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/XFileTypes.h"

// The answer to the service's client-fingerprint challenge: for every
// granule of a range of whole seconds of an MP3 file at 44100 Hz, its 32
// band energies between 300 and 2000 Hz compressed to 40 bytes, in stream
// order.
class ClientFingerprint {
 public:
  // The fingerprint of [startSecond, startSecond + lengthSeconds) of the
  // file, with its type, channel count and rate from the file record. False
  // (logged) when the file is no MP3 or cannot be decoded; a file that ends
  // before the range does gives a shorter fingerprint.
  static bool OfRange(const QelFilePath& path, XFileType type, uint16_t channels, uint32_t sampleRate,
                      uint32_t startSecond, uint32_t lengthSeconds, std::vector<uint8_t>& fingerprint);
};

#endif
