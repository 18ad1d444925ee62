#include "fuzz/MessageChecks.h"

#include <memory>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/text_format.h"
#include "korvane/wyreform/wire_format.h"

using korvane::wyreform::Message;

bool CheckMessageParse(Message* message, const uint8_t* data, size_t size, bool viaText) {
  const int length = static_cast<int>(size);
  const bool parsed = message->ParseFromArray(data, length);

  std::unique_ptr<Message> partial(message->New());
  const bool partialParsed = partial->ParsePartialFromArray(data, length);
  std::unique_ptr<Message> reflected(message->New());
  korvane::wyreform::io::CodedInputStream input(data, length);
  const bool reflectedParsed =
      korvane::wyreform::internal::WireFormat::ParseAndMergePartial(&input, reflected.get()) &&
      input.ConsumedEntireMessage();
  FUZZ_CHECK(reflectedParsed == partialParsed);
  const std::string partialBytes = partial->SerializePartialAsString();
  FUZZ_CHECK(partial->ByteSize() == static_cast<int>(partialBytes.size()));
  if (partialParsed) FUZZ_CHECK(reflected->SerializePartialAsString() == partialBytes);
  FUZZ_CHECK(parsed == (partialParsed && partial->IsInitialized()));
  if (!parsed) {
    message->SerializePartialAsString();
    return false;
  }

  FUZZ_CHECK(message->IsInitialized());
  const std::string once = message->SerializeAsString();
  FUZZ_CHECK(once == partialBytes);
  std::unique_ptr<Message> again(message->New());
  FUZZ_CHECK(again->ParseFromString(once));
  FUZZ_CHECK(again->SerializeAsString() == once);

  if (viaText) {
    // The text form shows unknown fields by number only, and the text
    // reader takes names: the comparison is over the known fields.
    std::unique_ptr<Message> known(message->New());
    known->CopyFrom(*message);
    known->DiscardUnknownFields();
    std::string text;
    FUZZ_CHECK(korvane::wyreform::TextFormat::PrintToString(*known, &text));
    std::unique_ptr<Message> fromText(message->New());
    FUZZ_CHECK(korvane::wyreform::TextFormat::ParseFromString(text, fromText.get()));
    if (fromText->SerializeAsString() != known->SerializeAsString()) {
      // A NaN's sign and payload have no text form: every NaN prints as
      // "nan" and reads back as the one quiet NaN. Only that may differ.
      std::string again;
      FUZZ_CHECK(korvane::wyreform::TextFormat::PrintToString(*fromText, &again));
      FUZZ_CHECK(again == text && text.find(": nan\n") != std::string::npos);
    }
  }
  return true;
}
