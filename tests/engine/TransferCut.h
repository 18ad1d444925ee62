#ifndef BRELLOW_TESTS_ENGINE_TRANSFERCUT_H
#define BRELLOW_TESTS_ENGINE_TRANSFERCUT_H

#include "tests/support/ExpectedErrors.h"

// Declares what a data transfer cut by the test service ("cut_request_after")
// logs. The service keeps the bytes it read and closes the connection; the
// client sees an empty reply (52) when its whole request was already in the
// connection's buffers, and a failed send (55) or receive (56) when the
// close's reset reached it while it still sent. Timing alone picks one, and
// the engine retries all three alike, so a test checks what the service kept
// and how the next attempt goes, not which of them this run saw.
class TransferCut : public ExpectedErrors {
 public:
  TransferCut()
      : ExpectedErrors({"curl_easy_perform failed with 52", "curl_easy_perform failed with 55",
                        "curl_easy_perform failed with 56", "failed with result 1"}) {}
};

#endif
