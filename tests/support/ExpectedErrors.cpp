/*
 * Each ExpectedErrors registers itself with ErrorWatch for exactly its lifetime. It allows a
 * record whose text contains any of its fragments as a substring and counts each record it allows.
 */
#include "tests/support/ExpectedErrors.h"

#include "tests/support/ErrorWatch.h"

ExpectedErrors::ExpectedErrors(std::string fragment) : _fragments{std::move(fragment)} {
  ErrorWatch::Declare(this);
}

ExpectedErrors::ExpectedErrors(std::initializer_list<std::string> fragments) : _fragments(fragments) {
  ErrorWatch::Declare(this);
}

ExpectedErrors::~ExpectedErrors() { ErrorWatch::Withdraw(this); }

// Called by ErrorWatch::Note under the ledger mutex; the first matching fragment counts the record
// once.
bool ExpectedErrors::Allows(const std::string& text) {
  for (const std::string& fragment : _fragments) {
    if (text.find(fragment) != std::string::npos) {
      ++_seen;
      return true;
    }
  }
  return false;
}
