/*
 * Implements the parse and serialize entry points every message type inherits, built over a few
 * virtual methods: Clear, MergePartialFromCodedStream, IsInitialized, ByteSize, GetCachedSize and
 * SerializeWithCachedSizes. The parse forms build a CodedInputStream over an array, string or
 * zero-copy stream and run a merge. The non-partial forms then check required fields, and the
 * array, string and stream forms also require ConsumedEntireMessage. The serialize forms call
 * ByteSize first, which caches the size, then write with SerializeWithCachedSizes either straight
 * into memory or through the coded stream. They stop the process if the bytes written differ from
 * the size computed.
 */
#include "korvane/wyreform/message_lite.h"

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"

namespace korvane {
namespace wyreform {

MessageLite::~MessageLite() {}

// Lite messages have no descriptor to walk, so every report built from this method carries this
// fixed text.
string MessageLite::InitializationErrorString() const {
  return "(cannot determine missing fields for lite message)";
}

namespace {

// For action "parse" and a type named foo.Bar the result begins: Can't parse message of type
// "foo.Bar" because it is missing required fields: followed by the error string.
string InitializationErrorMessage(const char* action, const MessageLite& message) {
  string result;
  result += "Can't ";
  result += action;
  result += " message of type \"";
  result += message.GetTypeName();
  result += "\" because it is missing required fields: ";
  result += message.InitializationErrorString();
  return result;
}

// Whether a parsed message has every required field; logs when not.
bool CheckParsedInitialized(const MessageLite& message) {
  if (message.IsInitialized()) return true;
  WYREFORM_LOG(ERROR) << InitializationErrorMessage("parse", message);
  return false;
}

// The merge of the parse forms that require every required field.
bool InlineMergeFromCodedStream(io::CodedInputStream* input, MessageLite* message) {
  // A failed merge returns at once without the required-field check, and the message keeps
  // whatever was merged before the failure.
  if (!message->MergePartialFromCodedStream(input)) return false;
  return CheckParsedInitialized(*message);
}

// A cleared message holds only what this parse read, and each message read
// checked its own required fields where it ended: the walk over the whole
// result is needed only when one of them, or a parser that does not check,
// noted it on the stream.
bool InlineParseFromCodedStream(io::CodedInputStream* input, MessageLite* message) {
  message->Clear();
  // The count taken before the merge is the baseline, and only an increase during this parse
  // triggers the full IsInitialized walk. With 2 before and 2 after the walk is skipped; with 2
  // before and 3 after it runs.
  const int incomplete = input->IncompleteMessages();
  if (!message->MergePartialFromCodedStream(input)) return false;
  return input->IncompleteMessages() == incomplete || CheckParsedInitialized(*message);
}

bool InlineParsePartialFromCodedStream(io::CodedInputStream* input, MessageLite* message) {
  // Clearing first makes the result hold only this input; no required-field check follows.
  message->Clear();
  return message->MergePartialFromCodedStream(input);
}

bool InlineParseFromArray(const void* data, int size, MessageLite* message) {
  io::CodedInputStream input(reinterpret_cast<const uint8*>(data), size);
  // ConsumedEntireMessage makes the parse fail when the merge stopped reading before the end of
  // the array, even if the merge itself succeeded.
  return InlineParseFromCodedStream(&input, message) && input.ConsumedEntireMessage();
}

bool InlineParsePartialFromArray(const void* data, int size, MessageLite* message) {
  io::CodedInputStream input(reinterpret_cast<const uint8*>(data), size);
  return InlineParsePartialFromCodedStream(&input, message) && input.ConsumedEntireMessage();
}

// Stops the process: the size computed before writing and the bytes written
// disagree.
void ByteSizeConsistencyError(int byte_size_before_serialization,
                              int byte_size_after_serialization,
                              int bytes_produced_by_serialization) {
  // The first check compares two ByteSize results taken around the write, so a difference means
  // the message changed in the meantime; the second requires the bytes written to equal the
  // earlier size.
  WYREFORM_CHECK_EQ(byte_size_before_serialization, byte_size_after_serialization)
      << "Protocol message was modified concurrently during serialization.";
  WYREFORM_CHECK_EQ(bytes_produced_by_serialization, byte_size_before_serialization)
      << "Byte size calculation and serialization were inconsistent.  This "
         "may indicate a bug in wyreform or it may be caused by concurrent "
         "modification of the message.";
  // Callers reach this only after seeing a mismatch, so equal sizes here still stop the process.
  WYREFORM_LOG(FATAL) << "This shouldn't be called if all the sizes are equal.";
}

}  // namespace

bool MessageLite::MergeFromCodedStream(io::CodedInputStream* input) {
  return InlineMergeFromCodedStream(input, this);
}

bool MessageLite::ParseFromCodedStream(io::CodedInputStream* input) {
  return InlineParseFromCodedStream(input, this);
}

bool MessageLite::ParsePartialFromCodedStream(io::CodedInputStream* input) {
  return InlineParsePartialFromCodedStream(input, this);
}

bool MessageLite::ParseFromZeroCopyStream(io::ZeroCopyInputStream* input) {
  io::CodedInputStream decoder(input);
  return ParseFromCodedStream(&decoder) && decoder.ConsumedEntireMessage();
}

bool MessageLite::ParsePartialFromZeroCopyStream(io::ZeroCopyInputStream* input) {
  io::CodedInputStream decoder(input);
  return ParsePartialFromCodedStream(&decoder) && decoder.ConsumedEntireMessage();
}

bool MessageLite::ParseFromBoundedZeroCopyStream(io::ZeroCopyInputStream* input, int size) {
  io::CodedInputStream decoder(input);
  // The decoder stops at size bytes, and BytesUntilLimit must be 0 afterwards. A stream holding
  // only 10 bytes parsed with size 12 therefore fails even when those 10 bytes form a valid
  // message.
  decoder.PushLimit(size);
  return ParseFromCodedStream(&decoder) && decoder.ConsumedEntireMessage() &&
         decoder.BytesUntilLimit() == 0;
}

bool MessageLite::ParsePartialFromBoundedZeroCopyStream(io::ZeroCopyInputStream* input,
                                                        int size) {
  io::CodedInputStream decoder(input);
  decoder.PushLimit(size);
  return ParsePartialFromCodedStream(&decoder) && decoder.ConsumedEntireMessage() &&
         decoder.BytesUntilLimit() == 0;
}

bool MessageLite::ParseFromString(const string& data) {
  return InlineParseFromArray(data.data(), static_cast<int>(data.size()), this);
}

bool MessageLite::ParsePartialFromString(const string& data) {
  return InlineParsePartialFromArray(data.data(), static_cast<int>(data.size()), this);
}

bool MessageLite::ParseFromArray(const void* data, int size) {
  return InlineParseFromArray(data, size, this);
}

bool MessageLite::ParsePartialFromArray(const void* data, int size) {
  return InlineParsePartialFromArray(data, size, this);
}

// ---------------------------------------------------------------------------

uint8* MessageLite::SerializeWithCachedSizesToArray(uint8* target) const {
  // The cached size from the caller's preceding ByteSize bounds the array stream. A write past it
  // sets the coded stream's error, which the check turns into an abort.
  int size = GetCachedSize();
  io::ArrayOutputStream out(target, size);
  io::CodedOutputStream coded_out(&out);
  SerializeWithCachedSizes(&coded_out);
  WYREFORM_CHECK(!coded_out.HadError());
  // Returns the end that the cached size predicts, not a count of bytes written; callers compare
  // it with their own ByteSize.
  return target + size;
}

bool MessageLite::SerializeToCodedStream(io::CodedOutputStream* output) const {
  // A missing required field here is a programming error and aborts, unlike parsing, where it only
  // returns false.
  WYREFORM_CHECK(IsInitialized()) << InitializationErrorMessage("serialize", *this);
  return SerializePartialToCodedStream(output);
}

bool MessageLite::SerializePartialToCodedStream(io::CodedOutputStream* output) const {
  // ByteSize also refreshes the cached size that SerializeWithCachedSizes reads, so it must run
  // before either write path.
  const int size = ByteSize();
  // When the coded stream can hand out size contiguous bytes at once, the message is written
  // straight into them; otherwise the streaming write below is used.
  uint8* buffer = output->GetDirectBufferForNBytesAndAdvance(size);
  if (buffer != NULL) {
    uint8* end = SerializeWithCachedSizesToArray(buffer);
    if (end - buffer != size) {
      ByteSizeConsistencyError(size, ByteSize(), static_cast<int>(end - buffer));
    }
    return true;
  }
  // Progress is measured as the stream's byte count before and after, so 100 before and 130 after
  // matches a size of 30.
  int original_byte_count = output->ByteCount();
  SerializeWithCachedSizes(output);
  // A stream error returns false before the size comparison, since a failed write need not have
  // produced all its bytes.
  if (output->HadError()) return false;
  int final_byte_count = output->ByteCount();
  if (final_byte_count - original_byte_count != size) {
    ByteSizeConsistencyError(size, ByteSize(), final_byte_count - original_byte_count);
  }
  return true;
}

bool MessageLite::SerializeToZeroCopyStream(io::ZeroCopyOutputStream* output) const {
  io::CodedOutputStream encoder(output);
  return SerializeToCodedStream(&encoder);
}

bool MessageLite::SerializePartialToZeroCopyStream(io::ZeroCopyOutputStream* output) const {
  io::CodedOutputStream encoder(output);
  return SerializePartialToCodedStream(&encoder);
}

bool MessageLite::AppendToString(string* output) const {
  WYREFORM_CHECK(IsInitialized()) << InitializationErrorMessage("serialize", *this);
  return AppendPartialToString(output);
}

bool MessageLite::AppendPartialToString(string* output) const {
  // The message is appended after the existing content: with 5 bytes already present and a size of
  // 12, the string grows to 17 and bytes 5 to 16 are written.
  int old_size = static_cast<int>(output->size());
  int byte_size = ByteSize();
  output->resize(old_size + byte_size);
  uint8* start = reinterpret_cast<uint8*>(io::mutable_string_data(output) + old_size);
  uint8* end = SerializeWithCachedSizesToArray(start);
  if (end - start != byte_size) {
    ByteSizeConsistencyError(byte_size, ByteSize(), static_cast<int>(end - start));
  }
  return true;
}

bool MessageLite::SerializeToString(string* output) const {
  // Clearing first turns the append into a replacement of the string's content.
  output->clear();
  return AppendToString(output);
}

bool MessageLite::SerializePartialToString(string* output) const {
  output->clear();
  return AppendPartialToString(output);
}

bool MessageLite::SerializeToArray(void* data, int size) const {
  WYREFORM_CHECK(IsInitialized()) << InitializationErrorMessage("serialize", *this);
  return SerializePartialToArray(data, size);
}

bool MessageLite::SerializePartialToArray(void* data, int size) const {
  int byte_size = ByteSize();
  // A too-small array is refused before any byte is written, so its contents stay unchanged.
  if (size < byte_size) return false;
  uint8* start = reinterpret_cast<uint8*>(data);
  uint8* end = SerializeWithCachedSizesToArray(start);
  if (end - start != byte_size) {
    ByteSizeConsistencyError(byte_size, ByteSize(), static_cast<int>(end - start));
  }
  return true;
}

string MessageLite::SerializeAsString() const {
  string output;
  // A failed append yields an empty string rather than partial output.
  if (!AppendToString(&output)) output.clear();
  return output;
}

string MessageLite::SerializePartialAsString() const {
  string output;
  if (!AppendPartialToString(&output)) output.clear();
  return output;
}

}  // namespace wyreform
}  // namespace korvane
