/*
 * Drives one processing attempt's lifecycle. The constructor announces the start, complete records
 * the outcome and announces the end, and the destructor fills in a failure when complete was never
 * called. PERIODIC events never emit either signal.
 */
#include "app/records/StatusEvent.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/records/PeerSignals.h"

StatusEvent::StatusEvent(EventType type, const QelFilePath& path, const std::string& md5Hash,
                         const std::string& title, const std::string& album, const std::string& artist)
    : _type(type), _path(path), _md5Hash(md5Hash), _title(title), _album(album), _artist(artist) {
  if (_type != PERIODIC) Announce(true);
}

StatusEvent::~StatusEvent() {
  // Such an unfinished attempt is reported as FAILURE, with final state IN_PROGRESS and status
  // XFILE_READY_TO_UPLOAD.
  if (!_completed) complete(FAILURE, IN_PROGRESS, XFILE_READY_TO_UPLOAD);
}

void StatusEvent::setProgress(int percent) {
  _state = IN_PROGRESS;
  _finalState = IN_PROGRESS;
  const int old = _progress;
  _progress = percent;
  // The clamp applies only before completion. Example: on a fresh event, setProgress(100) stores
  // 99.
  if (percent != old && !_completed && percent > 99) _progress = 99;
}

void StatusEvent::complete(State state, State finalState, FileTransferStatus status) {
  _completed = true;
  _state = state;
  _finalState = finalState;
  _status = status;
  // A failure keeps the last progress reached; only success sets it to 100.
  if (state == SUCCESS) _progress = 100;
  if (_type != PERIODIC) Announce(false);
}

void StatusEvent::Announce(bool started) const {
  StatusSignals::ProcessingAttemptParameters params;
  params.md5Hash = _md5Hash;
  params.path = _path;
  switch (_type) {
    case PARSE:
      params.type = PROCESSING_ATTEMPT_PARSE;
      break;
    case UPLOAD_SAMPLE:
      params.type = PROCESSING_ATTEMPT_UPLOAD_SAMPLE;
      break;
    case UPLOAD_TRACK:
      params.type = PROCESSING_ATTEMPT_UPLOAD_TRACK;
      break;
    // Announce is never called for PERIODIC, so only a value outside the enumerators gets here; it
    // is logged and reported as a parse attempt.
    default:
      QEL_TRACE(QEL_TRACE_ERROR, "Unexpected type %d", static_cast<int>(_type));
      params.type = PROCESSING_ATTEMPT_PARSE;
      break;
  }
  if (started) {
    PeerSignals::processingAttemptStarted.Emit(params);
  } else {
    PeerSignals::processingAttemptCompleted.Emit(params);
  }
}

const char* StatusEvent::eventTypeToString(EventType type) {
  switch (type) {
    case PERIODIC:
      return "periodic";
    case PARSE:
      return "parse";
    case UPLOAD_SAMPLE:
      return "upload_sample";
    case UPLOAD_TRACK:
      return "upload_track";
  }
  // Reached only for a value outside the enumerators. Where the assert does not stop the program,
  // an empty string is returned.
  QEL_ASSERT(false);
  return "";
}

const char* StatusEvent::stateToString(State state) {
  switch (state) {
    case START:
      return "start";
    case IN_PROGRESS:
      return "in_progress";
    case SUCCESS:
      return "success";
    case FAILURE:
      return "failure";
  }
  QEL_ASSERT(false);
  return "";
}
