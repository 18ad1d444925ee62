#ifndef BRELLOW_CORE_UPLOAD_DOXELREPLY_H
#define BRELLOW_CORE_UPLOAD_DOXELREPLY_H

#include <cstdint>
#include <string>

// What the resumable upload service's JSON reply says. Every member is
// checked for its type: a missing member reads as empty text or 0, one of
// the wrong type makes the whole reply unreadable.
struct DoxelReply {
  bool hasError = false;  // "errorMessage" is present: the request was refused
  std::string reason;
  std::string uploadId;
  int64_t responseCode = 0;
  std::string reasonText;

  std::string state;
  // Elements of "externalFieldTransfers"; the fields below are read from
  // the first one only when there is exactly one.
  size_t transferCount = 0;
  std::string status;
  int64_t bytesTransferred = 0;
  int64_t bytesTotal = 0;
  std::string putUrl;
  std::string albumArtUrl;
  std::string serverFileReference;

  // False, with the reason in `error`, for a body that is no JSON document
  // or holds a member of the wrong type.
  static bool Parse(const std::string& body, DoxelReply* reply, std::string* error);
};

#endif
