#ifndef BRELLOW_APP_LIBRARY_LOCALFILEDATABASE_H
#define BRELLOW_APP_LIBRARY_LOCALFILEDATABASE_H

#include "app/library/FileDatabase.h"

#include <ctime>

// The file database of the folders this machine scans: it knows the music
// source the file was built for and the account it belongs to, and keeps
// the scan side of the library.
class LocalFileDatabase : public FileDatabase {
 public:
  // The music source is the preference "MusicFilesSharing" as it is now; a
  // change takes effect with the next object.
  LocalFileDatabase(Processor& owner, const QelFilePath& databaseFolder, uint32_t maxChangePerDelta);
  ~LocalFileDatabase() override;

  // A file built for another account, or for a music source that cannot be
  // carried over, is recreated.
  bool NeedToResetDatabase(DatabaseHandle& handle, time_t creationDate) override;
  bool InitializeTables(DatabaseHandle& handle) override;
  // Opens the file, then offers again every upload handed out before the
  // last stop.
  bool Initialize() override;
  void ClearOverlimitTracksIfNeeded() override;

  int GetSharingType() const { return _sharingType; }
  // When not 0, a scan pass is due once this time is more than 300 seconds
  // past.
  time_t GetDeferredRescanTime();

 private:
  // The CONFIGS identity of the account: the hash of the "Username"
  // preference.
  static std::string ExpectedUserId();

  int _sharingType;
  time_t _deferredRescanTime;
};

#endif
