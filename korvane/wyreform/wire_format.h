// The wire format beyond single fields: skipping fields into an unknown-field
// set and writing such sets back (defined with the unknown-field set), and
// the reflection-based parse, size and serialise of whole messages (defined
// with reflection in wire_format.cc).
#ifndef KORVANE_WYREFORM_WIRE_FORMAT_H
#define KORVANE_WYREFORM_WIRE_FORMAT_H

#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message_lite.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {

class Message;
class FieldDescriptor;

namespace internal {

class WireFormat {
 public:
  // --- Unknown fields (wire layer) ---

  // Reads one field of the tag's wire type and, when `unknown_fields` is
  // not NULL, appends it there. False for end-group tags, wire types 6 and
  // 7, groups nested past the recursion limit or closed by another field's
  // end tag, and fields that cannot be read.
  static bool SkipField(io::CodedInputStream* input, uint32 tag, UnknownFieldSet* unknown_fields);
  // Skips fields until a tag read gives 0 or an end-group tag (which stays
  // the last tag for the caller to check).
  static bool SkipMessage(io::CodedInputStream* input, UnknownFieldSet* unknown_fields);

  // Every record in stored order with its own tag.
  static void SerializeUnknownFields(const UnknownFieldSet& unknown_fields,
                                     io::CodedOutputStream* output);
  static uint8* SerializeUnknownFieldsToArray(const UnknownFieldSet& unknown_fields,
                                              uint8* target);
  static int ComputeUnknownFieldsSize(const UnknownFieldSet& unknown_fields);

  // The length-delimited records as message-set items; others are left out.
  static void SerializeUnknownMessageSetItems(const UnknownFieldSet& unknown_fields,
                                              io::CodedOutputStream* output);
  static uint8* SerializeUnknownMessageSetItemsToArray(const UnknownFieldSet& unknown_fields,
                                                       uint8* target);
  static int ComputeUnknownMessageSetItemsSize(const UnknownFieldSet& unknown_fields);

  // --- Through reflection ---

  static bool ParseAndMergePartial(io::CodedInputStream* input, Message* message);
  static bool ParseAndMergeField(uint32 tag, const FieldDescriptor* field, Message* message,
                                 io::CodedInputStream* input);
  static bool ParseAndMergeMessageSetItem(io::CodedInputStream* input, Message* message);
  static int ByteSize(const Message& message);
  static int FieldByteSize(const FieldDescriptor* field, const Message& message);
  static int FieldDataOnlyByteSize(const FieldDescriptor* field, const Message& message);
  static int MessageSetItemByteSize(const FieldDescriptor* field, const Message& message);
  static void SerializeWithCachedSizes(const Message& message, int size,
                                       io::CodedOutputStream* output);
  static void SerializeFieldWithCachedSizes(const FieldDescriptor* field, const Message& message,
                                            io::CodedOutputStream* output);
  static void SerializeMessageSetItemWithCachedSizes(const FieldDescriptor* field,
                                                     const Message& message,
                                                     io::CodedOutputStream* output);

  enum Operation {
    PARSE = 0,
    SERIALIZE = 1,
  };
  // Logs an ERROR record when the bytes are not well-formed UTF-8; changes
  // nothing and never fails.
  static void VerifyUTF8String(const char* data, int size, Operation op);

  static inline WireFormatLite::WireType WireTypeForFieldType(WireFormatLite::FieldType type) {
    return WireFormatLite::WireTypeForFieldType(type);
  }
};

// A field skipper that keeps what it skips in an unknown-field set.
class UnknownFieldSetFieldSkipper : public FieldSkipper {
 public:
  explicit UnknownFieldSetFieldSkipper(UnknownFieldSet* unknown_fields)
      : unknown_fields_(unknown_fields) {}
  ~UnknownFieldSetFieldSkipper() override;

  bool SkipField(io::CodedInputStream* input, uint32 tag) override;
  bool SkipMessage(io::CodedInputStream* input) override;
  void SkipUnknownEnum(int field_number, int value) override;

 protected:
  UnknownFieldSet* unknown_fields_;
};

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif
