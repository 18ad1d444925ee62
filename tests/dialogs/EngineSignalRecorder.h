/*
 * Test helper that subscribes to four PeerSignals through a ConnectorGroup and keeps each call as
 * a text entry; Take hands over the entries gathered since the last Take and clears them, both
 * under the mutex.
 */
#ifndef BRELLOW_TESTS_DIALOGS_ENGINESIGNALRECORDER_H
#define BRELLOW_TESTS_DIALOGS_ENGINESIGNALRECORDER_H

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/records/PeerSignals.h"

#include <mutex>
#include <string>
#include <vector>

// Records the user's selection requests to the engine, as the engine would
// receive them: "new", "unselected", "playlists:<id>,<id>", "podcasts:<0|1>".
// Without an event loop the calls arrive on the emitting thread.
class EngineSignalRecorder {
 public:
  // _group is declared last, so it is built after _mutex and _seen exist and destroyed before
  // them.
  EngineSignalRecorder() : _group(this, nullptr) {
    _group.Connect(PeerSignals::selectNewTracks, &EngineSignalRecorder::OnNew);
    _group.Connect(PeerSignals::selectUnselectedTracks, &EngineSignalRecorder::OnUnselected);
    _group.Connect(PeerSignals::selectPlaylists, &EngineSignalRecorder::OnPlaylists);
    _group.Connect(PeerSignals::podcastFilterChanged, &EngineSignalRecorder::OnPodcasts);
  }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> seen;
    // The swap leaves _seen empty, so each entry is returned by one Take only.
    seen.swap(_seen);
    return seen;
  }

 private:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _seen.push_back(text);
  }
  void OnNew() { Add("new"); }
  void OnUnselected() { Add("unselected"); }
  void OnPlaylists(std::vector<std::string> ids) {
    std::string text = "playlists:";
    // Joins the ids with commas and no trailing comma; an empty list gives just "playlists:".
    for (size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ",") + ids[i];
    Add(text);
  }
  void OnPodcasts(bool filterOut) { Add(std::string("podcasts:") + (filterOut ? "1" : "0")); }

  std::mutex _mutex;
  std::vector<std::string> _seen;
  ConnectorGroup<EngineSignalRecorder> _group;
};

#endif
