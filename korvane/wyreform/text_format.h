// The human-readable text form of messages: read into any message through
// its descriptor and reflection, and printed from them.
#ifndef KORVANE_WYREFORM_TEXT_FORMAT_H_
#define KORVANE_WYREFORM_TEXT_FORMAT_H_

#include <string>

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

class Message;
class Reflection;
class FieldDescriptor;
class UnknownFieldSet;

namespace io {
class ErrorCollector;
class ZeroCopyInputStream;
class ZeroCopyOutputStream;
}  // namespace io

class TextFormat {
 public:
  // Static shortcuts; each uses a printer or parser with default settings.
  static bool Print(const Message& message, io::ZeroCopyOutputStream* output);
  static bool PrintUnknownFields(const UnknownFieldSet& unknown_fields,
                                 io::ZeroCopyOutputStream* output);
  static bool PrintToString(const Message& message, string* output);
  static bool PrintUnknownFieldsToString(const UnknownFieldSet& unknown_fields, string* output);
  // Replaces `output` by the text of one value: `index` is -1 for a
  // singular field, else the element's index.
  static void PrintFieldValueToString(const Message& message, const FieldDescriptor* field,
                                      int index, string* output);

  class Printer {
   public:
    Printer();
    ~Printer();

    bool Print(const Message& message, io::ZeroCopyOutputStream* output) const;
    bool PrintUnknownFields(const UnknownFieldSet& unknown_fields,
                            io::ZeroCopyOutputStream* output) const;
    bool PrintToString(const Message& message, string* output) const;
    bool PrintUnknownFieldsToString(const UnknownFieldSet& unknown_fields, string* output) const;
    void PrintFieldValueToString(const Message& message, const FieldDescriptor* field, int index,
                                 string* output) const;

    void SetInitialIndentLevel(int indent_level) { initial_indent_level_ = indent_level; }
    // Separators become single spaces; no line ends, no nested indentation.
    void SetSingleLineMode(bool single_line_mode) { single_line_mode_ = single_line_mode; }
    // Repeated numbers, bools and enums print as one bracketed list.
    void SetUseShortRepeatedPrimitives(bool use_short_repeated_primitives) {
      use_short_repeated_primitives_ = use_short_repeated_primitives;
    }
    // Strings keep bytes 0x80 and above as they are instead of escaping them.
    void SetUseUtf8StringEscaping(bool as_utf8) { utf8_string_escaping_ = as_utf8; }

   private:
    class TextGenerator;

    void Print(const Message& message, TextGenerator& generator) const;
    void PrintField(const Message& message, const Reflection* reflection,
                    const FieldDescriptor* field, TextGenerator& generator) const;
    void PrintShortRepeatedField(const Message& message, const Reflection* reflection,
                                 const FieldDescriptor* field, TextGenerator& generator) const;
    void PrintFieldName(const Message& message, const Reflection* reflection,
                        const FieldDescriptor* field, TextGenerator& generator) const;
    void PrintFieldValue(const Message& message, const Reflection* reflection,
                         const FieldDescriptor* field, int index, TextGenerator& generator) const;
    void PrintUnknownFields(const UnknownFieldSet& unknown_fields,
                            TextGenerator& generator) const;
    // A nested set of unknown fields between braces.
    void PrintUnknownBlock(const UnknownFieldSet& fields, TextGenerator& generator) const;

    int initial_indent_level_;
    bool single_line_mode_;
    bool use_short_repeated_primitives_;
    bool utf8_string_escaping_;
  };

  static bool Parse(io::ZeroCopyInputStream* input, Message* output);
  static bool ParseFromString(const string& input, Message* output);
  static bool Merge(io::ZeroCopyInputStream* input, Message* output);
  static bool MergeFromString(const string& input, Message* output);
  static bool ParseFieldValueFromString(const string& input, const FieldDescriptor* field,
                                        Message* message);

  class Parser {
   public:
    Parser();
    ~Parser();

    // Clears `output` first; a non-repeated field given twice is an error.
    // A failed parse returns false and keeps what was read before the error.
    bool Parse(io::ZeroCopyInputStream* input, Message* output);
    bool ParseFromString(const string& input, Message* output);
    // Parses on top of the present contents; a later value of a
    // non-repeated field replaces the earlier one.
    bool Merge(io::ZeroCopyInputStream* input, Message* output);
    bool MergeFromString(const string& input, Message* output);

    // NULL (the default) sends errors and warnings to the runtime log.
    void RecordErrorsTo(io::ErrorCollector* error_collector) { error_collector_ = error_collector; }
    // When set, missing required fields are not an error.
    void AllowPartialMessage(bool allow) { allow_partial_ = allow; }

    // One value of `field` (a whole block for a message field) into `output`.
    bool ParseFieldValueFromString(const string& input, const FieldDescriptor* field,
                                   Message* output);

   private:
    class ParserImpl;

    bool MergeUsingImpl(io::ZeroCopyInputStream* input, Message* output, ParserImpl* parser_impl);

    io::ErrorCollector* error_collector_;
    bool allow_partial_;
  };

 private:
  TextFormat(const TextFormat&) = delete;
  TextFormat& operator=(const TextFormat&) = delete;
};

}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_TEXT_FORMAT_H_
