#ifndef BRELLOW_CORE_PEERMAIN_H
#define BRELLOW_CORE_PEERMAIN_H

class PeerCallbackInterface;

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

#endif
