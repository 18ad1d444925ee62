#ifndef BRELLOW_TESTS_ENGINE_TRANSFERSTOP_H
#define BRELLOW_TESTS_ENGINE_TRANSFERSTOP_H

#include "tests/support/ExpectedErrors.h"

// Declares what a transfer the engine stops on purpose (a cancel, a pause,
// a shutdown) logs. Whichever of the client's callbacks runs first after the
// stop ends the transfer: the progress or read callback makes it an abort by
// callback (42), the header or write callback a refused write (23). Timing
// alone picks one. A write that really fails also logs its own "Could not
// write" error, which stays undeclared.
class TransferStop : public ExpectedErrors {
 public:
  TransferStop()
      : ExpectedErrors({"curl_easy_perform failed with 42", "curl_easy_perform failed with 23",
                        "failed with result 1"}) {}
};

#endif
