/*
 * Checks that a StatusEvent announces processing attempts through the PeerSignals started and
 * completed signals according to its type, that progress is held below 100 until completion, and
 * how enum values map to text. AttemptListener connects both signals through a ConnectorGroup and
 * records each call as one line of text. Each test compares that list with the expected strings,
 * so the listener is created before the event it watches. NewEvent gives every event the same path
 * and hash, which keeps the expected texts fixed. Out-of-range enum values are checked through the
 * log lines that TraceCapture collects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Shared/QelThread/ConnectorGroup.h"
#include "app/records/PeerSignals.h"
#include "app/records/StatusEvent.h"
#include "tests/support/ExpectedErrors.h"
#include "tests/support/TraceCapture.h"

namespace {

// Receives the processing-attempt signals on the emitting thread.
class AttemptListener {
 public:
  AttemptListener() : _group(this, nullptr) {
    _group.Connect(PeerSignals::processingAttemptStarted, &AttemptListener::OnStarted);
    _group.Connect(PeerSignals::processingAttemptCompleted, &AttemptListener::OnCompleted);
  }
  void OnStarted(const StatusSignals::ProcessingAttemptParameters& p) { calls.push_back(Text("started", p)); }
  void OnCompleted(const StatusSignals::ProcessingAttemptParameters& p) { calls.push_back(Text("completed", p)); }

  std::vector<std::string> calls;

 private:
  static std::string Text(const char* what, const StatusSignals::ProcessingAttemptParameters& p) {
    // The attempt type is printed as a number, so a PARSE event gives "started 0 hash
    // /music/a.mp3" and an UPLOAD_TRACK event gives type 2.
    return std::string(what) + " " + std::to_string(p.type) + " " + p.md5Hash + " " + p.path.GetBytes();
  }
  ConnectorGroup<AttemptListener> _group;
};

StatusEvent* NewEvent(StatusEvent::EventType type) {
  // The path "/music/a.mp3" and the hash "hash" given here end up in every expected listener text.
  return new StatusEvent(type, QelFilePath("/music/a.mp3"), "hash", "title", "album", "artist");
}

}  // namespace

// A PERIODIC event announces nothing, while the three working types announce a start and an end
// with attempt types 0, 1 and 2.
TEST(StatusEvent, AttemptsAreAnnouncedByType) {
  const struct {
    StatusEvent::EventType type;
    std::vector<std::string> calls;
  } cases[] = {
      {StatusEvent::PERIODIC, {}},
      {StatusEvent::PARSE, {"started 0 hash /music/a.mp3", "completed 0 hash /music/a.mp3"}},
      {StatusEvent::UPLOAD_SAMPLE, {"started 1 hash /music/a.mp3", "completed 1 hash /music/a.mp3"}},
      {StatusEvent::UPLOAD_TRACK, {"started 2 hash /music/a.mp3", "completed 2 hash /music/a.mp3"}},
  };
  for (const auto& c : cases) {
    AttemptListener listener;
    // Never completed: destruction ends the attempt as a failure.
    delete NewEvent(c.type);
    // The event type's text is streamed into the failure message, so a mismatch names the case
    // that failed.
    EXPECT_EQ(listener.calls, c.calls) << StatusEvent::eventTypeToString(c.type);
  }
}

TEST(StatusEvent, ProgressAndCompletion) {
  AttemptListener listener;
  std::unique_ptr<StatusEvent> event(NewEvent(StatusEvent::PARSE));
  EXPECT_EQ(event->GetState(), StatusEvent::START);
  // A value of 100 before completion is stored as 99, and the state moves from START to
  // IN_PROGRESS.
  event->setProgress(100);
  EXPECT_EQ(event->GetProgress(), 99);  // only completion reaches 100
  EXPECT_EQ(event->GetState(), StatusEvent::IN_PROGRESS);
  // Completing the event lifts progress to the full 100. Later setProgress calls are no longer
  // held below 100.
  event->complete(StatusEvent::SUCCESS, StatusEvent::IN_PROGRESS, XFILE_READY_TO_UPLOAD);
  EXPECT_EQ(event->GetProgress(), 100);
  event->setProgress(150);
  EXPECT_EQ(event->GetProgress(), 150);  // after completion as given
  // A second completion replaces the stored status and announces the end again.
  event->complete(StatusEvent::FAILURE, StatusEvent::FAILURE, XFILE_INVALID_MP3);
  EXPECT_EQ(event->GetStatus(), XFILE_INVALID_MP3);
  event.reset();
  // Each completion announces the end again; destruction adds nothing.
  EXPECT_EQ(listener.calls.size(), 3u);
}

TEST(StatusEvent, TextsAndUnknownValues) {
  // These are the two error texts that the out-of-range enum values below are expected to produce.
  ExpectedErrors expected({"Assertion failure <false>", "Unexpected type "});
  EXPECT_STREQ(StatusEvent::eventTypeToString(StatusEvent::UPLOAD_SAMPLE), "upload_sample");
  EXPECT_STREQ(StatusEvent::stateToString(StatusEvent::IN_PROGRESS), "in_progress");
  TraceCapture capture;
  // State 9 lies outside the enum, so the text is empty and the assertion is logged once.
  EXPECT_STREQ(StatusEvent::stateToString(static_cast<StatusEvent::State>(9)), "");
  EXPECT_EQ(capture.Count("Assertion failure <false>"), 1u);
  AttemptListener listener;
  // Event type 7 is unknown. It logs "Unexpected type 7" twice over the event's life and is still
  // announced as attempt type 0, the same as PARSE.
  delete NewEvent(static_cast<StatusEvent::EventType>(7));
  EXPECT_EQ(capture.Count("Unexpected type 7"), 2u);
  EXPECT_EQ(listener.calls[0], "started 0 hash /music/a.mp3");
}
