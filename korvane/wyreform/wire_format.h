// The wire format through descriptors: parsing, sizing and serialising a
// message of any type field by field. The unknown-field half (skipping,
// writing and sizing stored unknown fields, message-set items) belongs to the
// wire layer and is implemented with the unknown-field set.
#ifndef KORVANE_WYREFORM_WIRE_FORMAT_H_
#define KORVANE_WYREFORM_WIRE_FORMAT_H_

#include <string>

#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {

namespace io {
class CodedInputStream;
class CodedOutputStream;
}  // namespace io

class FieldDescriptor;
class Message;
class UnknownFieldSet;

namespace internal {

class WireFormat {
 public:
  // Through descriptors.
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
  static void SerializeFieldWithCachedSizes(const FieldDescriptor* field,
                                            const Message& message,
                                            io::CodedOutputStream* output);
  static void SerializeMessageSetItemWithCachedSizes(const FieldDescriptor* field,
                                                     const Message& message,
                                                     io::CodedOutputStream* output);

  enum Operation {
    PARSE = 0,
    SERIALIZE = 1,
  };
  // Logs an ERROR when the bytes are not well-formed UTF-8; never fails.
  static void VerifyUTF8String(const char* data, int size, Operation op);

  // Unknown fields (wire layer).
  static bool SkipField(io::CodedInputStream* input, uint32 tag,
                        UnknownFieldSet* unknown_fields);
  static bool SkipMessage(io::CodedInputStream* input, UnknownFieldSet* unknown_fields);
  static void SerializeUnknownFields(const UnknownFieldSet& unknown_fields,
                                     io::CodedOutputStream* output);
  static uint8* SerializeUnknownFieldsToArray(const UnknownFieldSet& unknown_fields,
                                              uint8* target);
  static void SerializeUnknownMessageSetItems(const UnknownFieldSet& unknown_fields,
                                              io::CodedOutputStream* output);
  static uint8* SerializeUnknownMessageSetItemsToArray(const UnknownFieldSet& unknown_fields,
                                                       uint8* target);
  static int ComputeUnknownFieldsSize(const UnknownFieldSet& unknown_fields);
  static int ComputeUnknownMessageSetItemsSize(const UnknownFieldSet& unknown_fields);

 private:
  WireFormat() = delete;
};

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_WIRE_FORMAT_H_
