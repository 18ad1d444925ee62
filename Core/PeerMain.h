#ifndef BRELLOW_CORE_PEERMAIN_H
#define BRELLOW_CORE_PEERMAIN_H

class PeerCallbackInterface;
class QelUtf8String;

// The engine's entry points. Program entry calls PeerInit once before the
// user interface exists and PeerTerm once after it ended; the bridge thread
// calls PeerStart and PeerShutdown, any number of times, one at a time.

// Registers the user interface's callback; answers true.
bool PeerSetCallback(PeerCallbackInterface* callback);
// The process-wide services: the configuration object (TheConfig) from the
// command line, the TLS library, the album-art image library and the
// general event loop of the cross-thread signals, with the status model on
// it. Answers whether the configuration initialised; false at once when the
// image library fails.
bool PeerInit(int argc, const char** argv);
// Builds and starts the processor tree: 0 once the engine runs (also when
// it already ran), -1 when it could not start, with nothing left running.
int PeerStart();
// Stops the processor tree, waits for every engine thread and deletes it.
void PeerShutdown();
// Releases the process-wide services, stopping a running engine first.
void PeerTerm();

// The user's download requests; any thread may call them between PeerInit
// and PeerTerm. They only write preferences and signal the engine, so they
// never block on the network.
//
// Starts listing and downloading the whole library, or with `purchasesOnly`
// the purchased and promotional tracks (since their checkpoint when
// `incremental`), into `downloadPath`. The kind and the checkpoint it starts
// from are kept first, so that a cancel can put the checkpoint back and a
// start after a stop or a crash can list the same kind again; then the
// estimate, the folder, the counters and switches, the kind's last download
// time; then the preferences are flushed and the engine signalled. With the
// engine stopped, the next PeerStart takes the listing up.
void PeerRequestDownload(bool purchasesOnly, bool incremental, const QelUtf8String& downloadPath);
// Puts the running kind's checkpoint and last download time back from the
// copy PeerRequestDownload kept, then has the engine switch downloading off
// and empty its download queue.
void PeerCancelDownload();

#endif
