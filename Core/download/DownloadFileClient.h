#ifndef BRELLOW_CORE_DOWNLOAD_DOWNLOADFILECLIENT_H
#define BRELLOW_CORE_DOWNLOAD_DOWNLOADFILECLIENT_H

#include "Shared/QelEncoding/QelFilePath.h"

#include <cstdint>
#include <functional>
#include <string>

class Processor;
class StoredFileDigests;

// Fetches one track from the download address the service handed out into
// a temporary file, then moves it to a name of its own in the track's
// folder. Every name, temporary or final, is taken by creating the file or
// by linking the finished file there, so two download threads never write
// the same file; a name of a download is one path component, so the file
// stays inside its folder. A track already in its folder, under any name
// of its name's series, is not stored again; `digests` spares reading the
// files there over and over to find that out.
class DownloadFileClient {
 public:
  // `fileName` is the file's name alone, `fullPath` the folder it goes to;
  // `digests` outlives the client.
  DownloadFileClient(Processor* owner, StoredFileDigests& digests, const std::string& url, const std::string& cookie,
                     const std::string& fileName, const std::string& fullPath);
  virtual ~DownloadFileClient();
  DownloadFileClient(const DownloadFileClient&) = delete;
  DownloadFileClient& operator=(const DownloadFileClient&) = delete;

  // A FileTransferStatus: XFILE_DOWNLOADED when the file is in place.
  // `retry` tells whether a failure may pass when tried later. The transfer
  // ends after `timeoutSeconds`. `listedSize` (0 when unknown) is the
  // track's size in the listing: a body shorter than it, or longer by more
  // than kTagMarginBytes, or one whose type is plainly no audio, is a failed
  // attempt; no body runs past the service's track size limit.
  int Execute(int64_t timeoutSeconds, int targetKbps, int64_t listedSize, bool& retry);
  // What a served file may hold beyond its listed size: a tag written on
  // the way.
  static const int64_t kTagMarginBytes = 1024 * 1024;
  // After Execute: the hash the track is recorded under (DownloadDigest),
  // the second one of a store file, and the transfer's speed in bytes per
  // second.
  const std::string& GetHash() const { return _hash; }
  const std::string& GetAudioHash() const { return _audioHash; }
  double GetSpeed() const { return _speed; }

  // Moves `source` to `destination` (an existing file, replaced): renamed
  // when both are on one file system, copied otherwise. A FileTransferStatus;
  // on failure `source` is left as it was.
  int moveFile(const QelFilePath& source, const QelFilePath& destination);
  // Picks a free name at `path`, "name(1).ext", "name(2).ext", ... when the
  // name is taken, and creates an empty file there, so the name stays taken.
  // False when no name could be created.
  static bool makeUniqueFilePath(QelFilePath& path);
  // Links `source` under a free name picked as above, in one step, so the
  // name never shows an unfinished file. False when no link could be made
  // (another file system, one without links), with errno set.
  static bool linkToUniqueName(const QelFilePath& source, QelFilePath& path);

  // Where downloads wait until they are complete: a folder of their own in
  // the database folder, so that what a killed run left can be told apart
  // and removed.
  static QelFilePath TemporaryFolder();
  // Removes what an earlier run left in the temporary folder; for the start
  // of the download side, when no download runs.
  static void RemoveTemporaries();

 private:
  int fail(int outcome, const QelFilePath& temporary);
  // The name under which the download at `temporary`, of content digest
  // `digest`, is already in `folder`; empty when there is none.
  std::string nameHoldingSameContent(const QelFilePath& temporary, const std::string& digest,
                                     const QelFilePath& folder);
  // Keeps the digest of the file the download has just stored at `path`.
  void keepDigest(const QelFilePath& path, const std::string& digest);
  // Tries `path`, then "name(1).ext", "name(2).ext", ... with `take`, which
  // answers 0 when it took the name, else an errno; only EEXIST goes on.
  static bool takeUniqueName(QelFilePath& path, const std::function<int(const std::string&)>& take);

  Processor* _owner;
  StoredFileDigests& _digests;
  std::string _url;
  std::string _cookie;
  std::string _fileName;
  std::string _fullPath;
  double _speed;
  std::string _hash;
  std::string _audioHash;
};

#endif
