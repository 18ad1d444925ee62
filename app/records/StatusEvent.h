#ifndef BRELLOW_APP_RECORDS_STATUSEVENT_H
#define BRELLOW_APP_RECORDS_STATUSEVENT_H

#include <string>

#include "Shared/QelEncoding/QelFilePath.h"
#include "app/records/XFileTypes.h"

// One attempt to process one file in a way that might end the program
// (parse, sample, upload). Creating it announces the attempt and completing
// it announces the end, through PeerSignals; an event destroyed without
// completion ends the attempt as a failure, so only a process that dies
// leaves an attempt open.
class StatusEvent {
 public:
  // A fixed underlying type: a value from outside the table is logged, not
  // undefined.
  enum EventType : int { PERIODIC = 0, PARSE = 1, UPLOAD_SAMPLE = 2, UPLOAD_TRACK = 3 };
  enum State : int { START = 0, IN_PROGRESS = 1, SUCCESS = 2, FAILURE = 3 };

  StatusEvent(EventType type, const QelFilePath& path, const std::string& md5Hash, const std::string& title,
              const std::string& album, const std::string& artist);
  ~StatusEvent();
  StatusEvent(const StatusEvent&) = delete;
  StatusEvent& operator=(const StatusEvent&) = delete;

  // Only completion reaches 100: an unfinished event stops at 99.
  void setProgress(int percent);
  // May be called more than once; each call announces the end again.
  void complete(State state, State finalState, FileTransferStatus status);

  static const char* eventTypeToString(EventType type);
  static const char* stateToString(State state);

  EventType GetType() const { return _type; }
  const QelFilePath& GetPath() const { return _path; }
  const std::string& GetMd5Hash() const { return _md5Hash; }
  const std::string& GetTitle() const { return _title; }
  const std::string& GetAlbum() const { return _album; }
  const std::string& GetArtist() const { return _artist; }
  int GetProgress() const { return _progress; }
  State GetState() const { return _state; }
  State GetFinalState() const { return _finalState; }
  FileTransferStatus GetStatus() const { return _status; }
  bool IsCompleted() const { return _completed; }

 private:
  void Announce(bool started) const;

  EventType _type;
  QelFilePath _path;
  std::string _md5Hash;
  std::string _title;
  std::string _album;
  std::string _artist;
  int _progress = 0;
  State _state = START;
  State _finalState = IN_PROGRESS;
  FileTransferStatus _status = XFILE_READY_TO_UPLOAD;
  bool _completed = false;
};

#endif
