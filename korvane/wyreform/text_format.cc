/*
 * Converts messages to and from a readable text form through reflection. ParserImpl drives a
 * Tokenizer and reads name/value pairs recursively, with nested messages in braces or angle
 * brackets up to a depth limit. It records every error, including those the tokenizer reports, in
 * a flag, so a parse fails even when each Consume step succeeded. Parser clears the output and
 * forbids repeating a singular field, while Merge keeps existing content; both then check required
 * fields unless partial messages are allowed. Printer lists the set fields and then the unknown
 * fields through TextGenerator, which writes straight into the stream's buffers and indents
 * lazily. The static TextFormat functions use a default-built Parser or Printer.
 */
#include "korvane/wyreform/text_format.h"

#include <stdio.h>
#include <string.h>

#include <limits>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/io/tokenizer.h"
#include "korvane/wyreform/io/zero_copy_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/unknown_field_set.h"

namespace korvane {
namespace wyreform {

namespace {

// Only the bytes A to Z change and every other byte is kept, so "MyGroup" becomes "mygroup".
string ToLowerAscii(const string& text) {
  string lower = text;
  for (char& c : lower) {
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Message types that contain themselves could otherwise nest without end and
// exhaust the stack on hostile input.
const int kMaxNestingDepth = 100;

}  // namespace

// ===================================================================
// Parsing

class TextFormat::Parser::ParserImpl {
 public:
  // Parse uses FORBID; Merge and ParseFieldValueFromString use ALLOW, so a later value for a
  // singular field replaces an earlier one.
  enum SingularOverwritePolicy {
    ALLOW_SINGULAR_OVERWRITES = 0,
    FORBID_SINGULAR_OVERWRITES = 1,
  };

  // tokenizer_error_collector_ is declared before tokenizer_, so it is built before the tokenizer
  // stores its address. The first Next runs in the body, after every member is set, because
  // tokenizer errors call back into ReportError.
  ParserImpl(const Descriptor* root_message_type, io::ZeroCopyInputStream* input_stream,
             io::ErrorCollector* error_collector, SingularOverwritePolicy singular_overwrite_policy)
      : error_collector_(error_collector),
        tokenizer_error_collector_(this),
        tokenizer_(input_stream, &tokenizer_error_collector_),
        root_message_type_(root_message_type),
        singular_overwrite_policy_(singular_overwrite_policy),
        had_errors_(false),
        depth_(0) {
    // Accepts a trailing f on float literals, as in 1.5f, and treats '#' up to the end of the line
    // as a comment.
    tokenizer_.set_allow_f_after_float(true);
    tokenizer_.set_comment_style(io::Tokenizer::HASH_COMMENT_STYLE);
    // Loads the first token, so current() is valid before any Consume call.
    tokenizer_.Next();
  }

  ParserImpl(const ParserImpl&) = delete;
  ParserImpl& operator=(const ParserImpl&) = delete;

  // A failed ConsumeField stops the loop at once. Otherwise the result rests on had_errors_, which
  // also holds errors the tokenizer reported through ParserErrorCollector.
  bool Parse(Message* output) {
    while (!LookingAtType(io::Tokenizer::TOKEN_END)) {
      if (!ConsumeField(output)) return false;
    }
    return !had_errors_;
  }

  // Reads only a value for the given field, with no name or colon, and fails unless all of the
  // input was used. For an int32 field, "5 6" stores 5 and then fails, because the current token
  // is 6 and not the end.
  bool ParseField(const FieldDescriptor* field, Message* output) {
    bool suc;
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      suc = ConsumeFieldMessage(output, output->GetReflection(), field);
    } else {
      suc = ConsumeFieldValue(output, output->GetReflection(), field);
    }
    return suc && LookingAtType(io::Tokenizer::TOKEN_END);
  }

  void ReportError(int line, int col, const string& message) {
    had_errors_ = true;
    if (error_collector_ == nullptr) {
      if (line >= 0) {
        WYREFORM_LOG(ERROR) << "Error parsing text-format " << root_message_type_->full_name() << ": "
                            << (line + 1) << ":" << (col + 1) << ": " << message;
      } else {
        WYREFORM_LOG(ERROR) << "Error parsing text-format " << root_message_type_->full_name() << ": "
                            << message;
      }
    } else {
      error_collector_->AddError(line, col, message);
    }
  }

  // Unlike ReportError, this leaves had_errors_ unchanged, so warnings never make a parse fail.
  void ReportWarning(int line, int col, const string& message) {
    if (error_collector_ == nullptr) {
      if (line >= 0) {
        WYREFORM_LOG(WARNING) << "Warning parsing text-format " << root_message_type_->full_name()
                              << ": " << (line + 1) << ":" << (col + 1) << ": " << message;
      } else {
        WYREFORM_LOG(WARNING) << "Warning parsing text-format " << root_message_type_->full_name()
                              << ": " << message;
      }
    } else {
      error_collector_->AddWarning(line, col, message);
    }
  }

 private:
  // Reports at the current token, which is the one that did not match.
  void ReportError(const string& message) {
    ReportError(tokenizer_.current().line, tokenizer_.current().column, message);
  }

  void ReportWarning(const string& message) {
    ReportWarning(tokenizer_.current().line, tokenizer_.current().column, message);
  }

  // Accepts "name: value", "name { ... }" and "[dotted.name]: value", then reads the value for the
  // field it found.
  bool ConsumeField(Message* message) {
    const Reflection* reflection = message->GetReflection();
    const Descriptor* descriptor = message->GetDescriptor();

    string field_name;
    const FieldDescriptor* field = nullptr;

    // The dotted parts are joined without spaces, so "[a . b]" and "[a.b]" both give "a.b", and
    // the name is looked up among the known extensions.
    if (TryConsume("[")) {
      if (!ConsumeIdentifier(&field_name)) return false;
      while (TryConsume(".")) {
        string part;
        if (!ConsumeIdentifier(&part)) return false;
        field_name += ".";
        field_name += part;
      }
      if (!Consume("]")) return false;

      field = reflection->FindKnownExtensionByName(field_name);
      if (field == nullptr) {
        ReportError("Extension \"" + field_name + "\" is not defined or is not an extension of \"" +
                    descriptor->full_name() + "\".");
        return false;
      }
    } else {
      if (!ConsumeIdentifier(&field_name)) return false;

      // For field "mygroup" of group type MyGroup, the text "MyGroup" misses the exact lookup,
      // finds the field in lower case, and is accepted because the type name matches.
      field = descriptor->FindFieldByName(field_name);
      // Group fields are named in lower case but written with their type's
      // name.
      if (field == nullptr) {
        field = descriptor->FindFieldByName(ToLowerAscii(field_name));
        if (field != nullptr && field->type() != FieldDescriptor::TYPE_GROUP) field = nullptr;
      }
      // The text "mygroup" finds the field by its exact name, but it is rejected here because a
      // group must be written with its type's name.
      if (field != nullptr && field->type() == FieldDescriptor::TYPE_GROUP &&
          field->message_type()->name() != field_name) {
        field = nullptr;
      }

      if (field == nullptr) {
        ReportError("Message type \"" + descriptor->full_name() + "\" has no field named \"" +
                    field_name + "\".");
        return false;
      }
    }

    // Only singular fields already present are refused; repeated fields always take another
    // element.
    if (singular_overwrite_policy_ == FORBID_SINGULAR_OVERWRITES && !field->is_repeated() &&
        reflection->HasField(*message, field)) {
      ReportError("Non-repeated field \"" + field_name + "\" is specified multiple times.");
      return false;
    }

    // The colon is optional before a message and required before a scalar, so both "sub { }" and
    // "sub: { }" are accepted, while "x 5" is refused.
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      TryConsume(":");
      if (!ConsumeFieldMessage(message, reflection, field)) return false;
    } else {
      if (!Consume(":")) return false;
      if (!ConsumeFieldValue(message, reflection, field)) return false;
    }

    // The warning comes after the value is stored, so a deprecated field still parses.
    if (field->options().deprecated()) {
      ReportWarning("text format contains deprecated field \"" + field_name + "\"");
    }
    return true;
  }

  // The opening token chooses the closing one: "<" needs ">", and "{" needs "}".
  bool ConsumeFieldMessage(Message* message, const Reflection* reflection,
                           const FieldDescriptor* field) {
    string delimiter;
    if (TryConsume("<")) {
      delimiter = ">";
    } else {
      if (!Consume("{")) return false;
      delimiter = "}";
    }

    // depth_ counts the open sub-messages, starting at 0, so 100 nested levels pass and the 101st
    // is refused. The check comes before the sub-message is created, so nothing is added on
    // refusal.
    if (depth_ >= kMaxNestingDepth) {
      ReportError("Message nesting is deeper than " + IntegerToString(kMaxNestingDepth) +
                  " levels.");
      return false;
    }

    // A repeated field gets a new element. A singular field returns its existing sub-message, so
    // under ALLOW its fields merge into the earlier contents.
    Message* sub_message = field->is_repeated() ? reflection->AddMessage(message, field)
                                                : reflection->MutableMessage(message, field);
    ++depth_;
    bool suc = ConsumeMessage(sub_message, delimiter);
    --depth_;
    return suc;
  }

  // Stops at either closer and then requires the matching one, so "{ a: 1 >" fails at
  // Consume("}").
  bool ConsumeMessage(Message* message, const string& delimiter) {
    while (!LookingAt(">") && !LookingAt("}")) {
      if (!ConsumeField(message)) return false;
    }
    return Consume(delimiter);
  }

  // Integers are read into a 64-bit type bounded by the target type's maximum and then narrowed.
  // For int32, "2147483648" is out of range, while "-2147483648" is accepted. Floats are read as
  // doubles and then cast.
  bool ConsumeFieldValue(Message* message, const Reflection* reflection,
                         const FieldDescriptor* field) {
    const bool repeated = field->is_repeated();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        int64 value;
        if (!ConsumeSignedInteger(&value, std::numeric_limits<int32>::max())) return false;
        if (repeated) {
          reflection->AddInt32(message, field, static_cast<int32>(value));
        } else {
          reflection->SetInt32(message, field, static_cast<int32>(value));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64 value;
        if (!ConsumeSignedInteger(&value, std::numeric_limits<int64>::max())) return false;
        if (repeated) {
          reflection->AddInt64(message, field, value);
        } else {
          reflection->SetInt64(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint64 value;
        if (!ConsumeUnsignedInteger(&value, std::numeric_limits<uint32>::max())) return false;
        if (repeated) {
          reflection->AddUInt32(message, field, static_cast<uint32>(value));
        } else {
          reflection->SetUInt32(message, field, static_cast<uint32>(value));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64 value;
        if (!ConsumeUnsignedInteger(&value, std::numeric_limits<uint64>::max())) return false;
        if (repeated) {
          reflection->AddUInt64(message, field, value);
        } else {
          reflection->SetUInt64(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        double value;
        if (!ConsumeDouble(&value)) return false;
        if (repeated) {
          reflection->AddFloat(message, field, static_cast<float>(value));
        } else {
          reflection->SetFloat(message, field, static_cast<float>(value));
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        double value;
        if (!ConsumeDouble(&value)) return false;
        if (repeated) {
          reflection->AddDouble(message, field, value);
        } else {
          reflection->SetDouble(message, field, value);
        }
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        string value;
        if (!ConsumeString(&value)) return false;
        if (repeated) {
          reflection->AddString(message, field, value);
        } else {
          reflection->SetString(message, field, value);
        }
        break;
      }
      // Only the identifiers true and false are accepted; "True" is refused by name, and "1" fails
      // as "Expected identifier." because it is an integer token.
      case FieldDescriptor::CPPTYPE_BOOL: {
        string value;
        if (!ConsumeIdentifier(&value)) return false;
        bool flag;
        if (value == "true") {
          flag = true;
        } else if (value == "false") {
          flag = false;
        } else {
          ReportError("Invalid value for boolean field \"" + field->name() + "\". Value: \"" +
                      value + "\".");
          return false;
        }
        if (repeated) {
          reflection->AddBool(message, field, flag);
        } else {
          reflection->SetBool(message, field, flag);
        }
        break;
      }
      // Enum values are taken by name only; a number is an integer token and fails in
      // ConsumeIdentifier.
      case FieldDescriptor::CPPTYPE_ENUM: {
        string value;
        if (!ConsumeIdentifier(&value)) return false;
        const EnumValueDescriptor* enum_value = field->enum_type()->FindValueByName(value);
        if (enum_value == nullptr) {
          ReportError("Unknown enumeration value of \"" + value + "\" for field \"" +
                      field->name() + "\".");
          return false;
        }
        if (repeated) {
          reflection->AddEnum(message, field, enum_value);
        } else {
          reflection->SetEnum(message, field, enum_value);
        }
        break;
      }
      // ConsumeField and ParseField both send message fields to ConsumeFieldMessage, so the
      // callers shown never reach this case.
      case FieldDescriptor::CPPTYPE_MESSAGE:
        WYREFORM_LOG(FATAL) << "Reached an unintended state: CPPTYPE_MESSAGE";
        return false;
    }
    return true;
  }

  // Compares the whole token text, so "<" does not match "<<".
  bool LookingAt(const string& text) { return tokenizer_.current().text == text; }

  bool LookingAtType(io::Tokenizer::TokenType token_type) {
    return tokenizer_.current().type == token_type;
  }

  // The identifier's text is taken and the next token read.
  bool ConsumeIdentifier(string* identifier) {
    if (!LookingAtType(io::Tokenizer::TOKEN_IDENTIFIER)) {
      ReportError("Expected identifier.");
      return false;
    }
    *identifier = tokenizer_.current().text;
    tokenizer_.Next();
    return true;
  }

  // Adjacent string literals join into one value.
  bool ConsumeString(string* text) {
    // The text is cleared first, so anything the caller had in it is discarded, and each literal's
    // decoded contents are appended: "ab" "cd" yields abcd.
    if (!LookingAtType(io::Tokenizer::TOKEN_STRING)) {
      ReportError("Expected string.");
      return false;
    }
    text->clear();
    while (LookingAtType(io::Tokenizer::TOKEN_STRING)) {
      io::Tokenizer::ParseStringAppend(tokenizer_.current().text, text);
      tokenizer_.Next();
    }
    return true;
  }

  // The token is consumed only on success, so the error position points at the offending token.
  bool ConsumeUnsignedInteger(uint64* value, uint64 max_value) {
    if (!LookingAtType(io::Tokenizer::TOKEN_INTEGER)) {
      ReportError("Expected integer.");
      return false;
    }
    if (!io::Tokenizer::ParseInteger(tokenizer_.current().text, max_value, value)) {
      ReportError("Integer out of range.");
      return false;
    }
    tokenizer_.Next();
    return true;
  }

  // The negative range reaches one further than the positive one.
  bool ConsumeSignedInteger(int64* value, uint64 max_value) {
    bool negative = false;
    if (TryConsume("-")) {
      negative = true;
      // For int32, the limit 2147483647 becomes 2147483648 after a minus sign, so "-2147483648"
      // passes.
      ++max_value;
    }
    uint64 unsigned_value;
    if (!ConsumeUnsignedInteger(&unsigned_value, max_value)) return false;
    *value = negative ? static_cast<int64>(0 - unsigned_value) : static_cast<int64>(unsigned_value);
    return true;
  }

  // Accepts an integer, a float, or inf, infinity or nan in any case, with an optional leading
  // minus sign. Integers may reach the uint64 maximum, and those above 2^53 can lose precision as
  // doubles.
  bool ConsumeDouble(double* value) {
    bool negative = TryConsume("-");

    if (LookingAtType(io::Tokenizer::TOKEN_INTEGER)) {
      uint64 integer_value;
      if (!ConsumeUnsignedInteger(&integer_value, std::numeric_limits<uint64>::max())) return false;
      *value = static_cast<double>(integer_value);
    } else if (LookingAtType(io::Tokenizer::TOKEN_FLOAT)) {
      *value = io::Tokenizer::ParseFloat(tokenizer_.current().text);
      tokenizer_.Next();
    } else if (LookingAtType(io::Tokenizer::TOKEN_IDENTIFIER)) {
      // Lower-casing lets "Inf", "INFINITY" and "NaN" match.
      string text = ToLowerAscii(tokenizer_.current().text);
      if (text == "inf" || text == "infinity") {
        *value = std::numeric_limits<double>::infinity();
      } else if (text == "nan") {
        *value = std::numeric_limits<double>::quiet_NaN();
      } else {
        ReportError("Expected double.");
        return false;
      }
      tokenizer_.Next();
    } else {
      ReportError("Expected double.");
      return false;
    }

    // The sign is applied last, so "-inf" yields negative infinity and "-5" yields -5.0.
    if (negative) *value = -*value;
    return true;
  }

  bool TryConsume(const string& value) {
    if (!LookingAt(value)) return false;
    tokenizer_.Next();
    return true;
  }

  // The failure message shows the text that was found, and the token is left in place.
  bool Consume(const string& value) {
    if (TryConsume(value)) return true;
    ReportError("Expected \"" + value + "\", found \"" + tokenizer_.current().text + "\".");
    return false;
  }

  // Hands the tokenizer's reports to the parser, which gives them the
  // parser's form and marks the parse as failed.
  class ParserErrorCollector : public io::ErrorCollector {
   public:
    explicit ParserErrorCollector(ParserImpl* parser) : parser_(parser) {}
    ~ParserErrorCollector() override {}

    void AddError(int line, int column, const string& message) override {
      parser_->ReportError(line, column, message);
    }
    void AddWarning(int line, int column, const string& message) override {
      parser_->ReportWarning(line, column, message);
    }

   private:
    // Points back at the parser that owns this collector as a member, so it stays valid for the
    // collector's whole life.
    ParserImpl* parser_;
  };

  // When null, errors and warnings go to the log instead.
  io::ErrorCollector* error_collector_;
  // Must stay declared before tokenizer_; see the constructor.
  ParserErrorCollector tokenizer_error_collector_;
  io::Tokenizer tokenizer_;
  const Descriptor* root_message_type_;
  SingularOverwritePolicy singular_overwrite_policy_;
  bool had_errors_;
  // Number of sub-messages open at the current point, checked against kMaxNestingDepth.
  int depth_;
};

// With no collector, problems are logged; with allow_partial_ false, missing required fields fail
// the parse.
TextFormat::Parser::Parser() : error_collector_(nullptr), allow_partial_(false) {}

TextFormat::Parser::~Parser() {}

// The output is cleared first. On failure it keeps whatever fields were stored before the error.
bool TextFormat::Parser::Parse(io::ZeroCopyInputStream* input, Message* output) {
  output->Clear();
  ParserImpl parser(output->GetDescriptor(), input, error_collector_,
                    ParserImpl::FORBID_SINGULAR_OVERWRITES);
  return MergeUsingImpl(input, output, &parser);
}

bool TextFormat::Parser::ParseFromString(const string& input, Message* output) {
  // Wraps the string's bytes without copying them; the size is cast to int for the stream.
  io::ArrayInputStream input_stream(input.data(), static_cast<int>(input.size()));
  return Parse(&input_stream, output);
}

// Existing content is kept: singular values are overwritten and repeated fields are appended.
bool TextFormat::Parser::Merge(io::ZeroCopyInputStream* input, Message* output) {
  ParserImpl parser(output->GetDescriptor(), input, error_collector_,
                    ParserImpl::ALLOW_SINGULAR_OVERWRITES);
  return MergeUsingImpl(input, output, &parser);
}

bool TextFormat::Parser::MergeFromString(const string& input, Message* output) {
  io::ArrayInputStream input_stream(input.data(), static_cast<int>(input.size()));
  return Merge(&input_stream, output);
}

// The required-field check runs only after a parse without errors. The error uses line -1, so it
// carries no position, and the missing names are joined with ", ".
bool TextFormat::Parser::MergeUsingImpl(io::ZeroCopyInputStream*, Message* output,
                                        ParserImpl* parser_impl) {
  if (!parser_impl->Parse(output)) return false;
  if (!allow_partial_ && !output->IsInitialized()) {
    std::vector<string> missing_fields;
    output->FindInitializationErrors(&missing_fields);
    string joined;
    JoinStrings(missing_fields, ", ", &joined);
    parser_impl->ReportError(-1, 0, "Message missing required fields: " + joined);
    return false;
  }
  return true;
}

// ALLOW lets the value replace one already set in a singular field, and no required-field check is
// made.
bool TextFormat::Parser::ParseFieldValueFromString(const string& input,
                                                   const FieldDescriptor* field, Message* output) {
  io::ArrayInputStream input_stream(input.data(), static_cast<int>(input.size()));
  ParserImpl parser(output->GetDescriptor(), &input_stream, error_collector_,
                    ParserImpl::ALLOW_SINGULAR_OVERWRITES);
  return parser.ParseField(field, output);
}

// ===================================================================
// Printing

// Writes text straight into the buffers of the output stream, indenting
// lazily before the first byte of each line.
class TextFormat::Printer::TextGenerator {
 public:
  // Two spaces per initial level; a negative level gives no indentation.
  TextGenerator(io::ZeroCopyOutputStream* output, int initial_indent_level)
      : output_(output),
        buffer_(nullptr),
        buffer_size_(0),
        at_start_of_line_(true),
        failed_(false),
        indent_(static_cast<size_t>(initial_indent_level > 0 ? initial_indent_level * 2 : 0), ' '),
        initial_indent_level_(initial_indent_level) {}

  TextGenerator(const TextGenerator&) = delete;
  TextGenerator& operator=(const TextGenerator&) = delete;

  // The stream ends exactly after the last byte printed.
  ~TextGenerator() {
    // Returns the unused tail of the last buffer, so the stream ends right after the last byte
    // written. After a failure no buffer is held.
    if (!failed_ && buffer_size_ > 0) output_->BackUp(buffer_size_);
  }

  void Indent() { indent_ += "  "; }

  // Indentation never drops below the initial level: with initial level 1 the indent starts as two
  // spaces, and 2 < 1 * 2 + 2, so an Outdent is fatal there.
  void Outdent() {
    if (indent_.size() < 2 || static_cast<int>(indent_.size()) < initial_indent_level_ * 2 + 2) {
      WYREFORM_LOG(FATAL) << " Outdent() without matching Indent().";
      return;
    }
    indent_.resize(indent_.size() - 2);
  }

  void Print(const string& text) { Print(text.data(), text.size()); }

  // Splits the text after each newline so the next piece starts a new line. For "a\nb" at indent
  // 2, this writes "a\n" and then "  b". A trailing empty piece writes nothing, so the indent
  // waits for the next text.
  void Print(const char* text, size_t size) {
    size_t pos = 0;
    for (size_t i = 0; i < size; ++i) {
      if (text[i] == '\n') {
        Write(text + pos, i - pos + 1);
        pos = i + 1;
        at_start_of_line_ = true;
      }
    }
    Write(text + pos, size - pos);
  }

  bool failed() const { return failed_; }

 private:
  // The flag is cleared before the recursive indent write so that the call does not indent again.
  // After a failure, every later write is dropped.
  void Write(const char* data, size_t size) {
    if (failed_ || size == 0) return;

    if (at_start_of_line_) {
      at_start_of_line_ = false;
      Write(indent_.data(), indent_.size());
      if (failed_) return;
    }

    // Fills the rest of the current buffer and requests more until the remainder fits. For 10
    // bytes with 4 free, 4 are copied, a new buffer of, say, 8192 bytes arrives, and 6 more are
    // copied, leaving 8186.
    while (size > static_cast<size_t>(buffer_size_)) {
      if (buffer_size_ > 0) {
        memcpy(buffer_, data, buffer_size_);
        data += buffer_size_;
        size -= buffer_size_;
      }
      void* void_buffer = nullptr;
      failed_ = !output_->Next(&void_buffer, &buffer_size_);
      if (failed_) {
        buffer_size_ = 0;
        return;
      }
      buffer_ = static_cast<char*>(void_buffer);
    }

    memcpy(buffer_, data, size);
    buffer_ += size;
    buffer_size_ -= static_cast<int>(size);
  }

  io::ZeroCopyOutputStream* const output_;
  // The next free byte in the buffer the stream last handed out.
  char* buffer_;
  // Bytes still free at buffer_; the destructor returns these to the stream.
  int buffer_size_;
  bool at_start_of_line_;
  bool failed_;
  string indent_;
  int initial_indent_level_;
};

TextFormat::Printer::Printer()
    : initial_indent_level_(0),
      single_line_mode_(false),
      use_short_repeated_primitives_(false),
      utf8_string_escaping_(false) {}

TextFormat::Printer::~Printer() {}

bool TextFormat::Printer::Print(const Message& message, io::ZeroCopyOutputStream* output) const {
  // The generator is destroyed when this returns, so its BackUp runs while the stream still
  // exists.
  TextGenerator generator(output, initial_indent_level_);
  Print(message, generator);
  return !generator.failed();
}

bool TextFormat::Printer::PrintUnknownFields(const UnknownFieldSet& unknown_fields,
                                             io::ZeroCopyOutputStream* output) const {
  TextGenerator generator(output, initial_indent_level_);
  PrintUnknownFields(unknown_fields, generator);
  return !generator.failed();
}

bool TextFormat::Printer::PrintToString(const Message& message, string* output) const {
  WYREFORM_CHECK(output != nullptr) << "output specified is NULL";
  // The string is cleared first, so only this message's text remains in it.
  output->clear();
  io::StringOutputStream output_stream(output);
  return Print(message, &output_stream);
}

bool TextFormat::Printer::PrintUnknownFieldsToString(const UnknownFieldSet& unknown_fields,
                                                     string* output) const {
  WYREFORM_CHECK(output != nullptr) << "output specified is NULL";
  output->clear();
  io::StringOutputStream output_stream(output);
  return PrintUnknownFields(unknown_fields, &output_stream);
}

void TextFormat::Printer::PrintFieldValueToString(const Message& message,
                                                  const FieldDescriptor* field, int index,
                                                  string* output) const {
  WYREFORM_CHECK(output != nullptr) << "output specified is NULL";
  output->clear();
  io::StringOutputStream output_stream(output);
  // Declared after output_stream, so it is destroyed first and its BackUp trims the string to the
  // printed length.
  TextGenerator generator(&output_stream, initial_indent_level_);
  PrintFieldValue(message, message.GetReflection(), field, index, generator);
}

// Prints the fields that reflection lists, in that order, and then the unknown fields. The braces
// around a nested message come from PrintField, not from here.
void TextFormat::Printer::Print(const Message& message, TextGenerator& generator) const {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) PrintField(message, reflection, field, generator);
  PrintUnknownFields(reflection->GetUnknownFields(message), generator);
}

void TextFormat::Printer::PrintField(const Message& message, const Reflection* reflection,
                                     const FieldDescriptor* field,
                                     TextGenerator& generator) const {
  // Repeated scalars and enums print as one line, "f: [1, 2, 3]"; strings and messages always use
  // one line per element.
  if (use_short_repeated_primitives_ && field->is_repeated() &&
      field->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
      field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
    PrintShortRepeatedField(message, reflection, field, generator);
    return;
  }

  // A singular field that is absent gives a count of 0, so nothing is printed for it.
  int count = 0;
  if (field->is_repeated()) {
    count = reflection->FieldSize(message, field);
  } else if (reflection->HasField(message, field)) {
    count = 1;
  }

  const bool is_message = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
  for (int j = 0; j < count; ++j) {
    PrintFieldName(message, reflection, field, generator);
    if (is_message) {
      // Single-line mode gives "sub { a: 1 } ", while multi-line mode puts each field on its own
      // indented line and the closing brace on a line of its own.
      if (single_line_mode_) {
        generator.Print(" { ");
      } else {
        generator.Print(" {\n");
        generator.Indent();
      }
    } else {
      generator.Print(": ");
    }

    // Passing -1 for singular fields meets the check in PrintFieldValue.
    PrintFieldValue(message, reflection, field, field->is_repeated() ? j : -1, generator);

    if (is_message) {
      if (single_line_mode_) {
        generator.Print("} ");
      } else {
        generator.Outdent();
        generator.Print("}\n");
      }
    } else {
      generator.Print(single_line_mode_ ? " " : "\n");
    }
  }
}

// With zero elements this still prints the name, as "f: []".
void TextFormat::Printer::PrintShortRepeatedField(const Message& message,
                                                  const Reflection* reflection,
                                                  const FieldDescriptor* field,
                                                  TextGenerator& generator) const {
  PrintFieldName(message, reflection, field, generator);
  const int size = reflection->FieldSize(message, field);
  generator.Print(": [");
  for (int i = 0; i < size; ++i) {
    if (i > 0) generator.Print(", ");
    PrintFieldValue(message, reflection, field, i, generator);
  }
  generator.Print(single_line_mode_ ? "] " : "]\n");
}

void TextFormat::Printer::PrintFieldName(const Message&, const Reflection*,
                                         const FieldDescriptor* field,
                                         TextGenerator& generator) const {
  // Extensions print in brackets under their full name. A message-set extension, which is an
  // optional message declared inside its own type, prints that type's full name instead.
  if (field->is_extension()) {
    generator.Print("[");
    if (field->containing_type()->options().message_set_wire_format() &&
        field->type() == FieldDescriptor::TYPE_MESSAGE &&
        field->label() == FieldDescriptor::LABEL_OPTIONAL &&
        field->extension_scope() == field->message_type()) {
      generator.Print(field->message_type()->full_name());
    } else {
      generator.Print(field->full_name());
    }
    generator.Print("]");
  } else if (field->type() == FieldDescriptor::TYPE_GROUP) {
    generator.Print(field->message_type()->name());
  } else {
    generator.Print(field->name());
  }
}

void TextFormat::Printer::PrintFieldValue(const Message& message, const Reflection* reflection,
                                          const FieldDescriptor* field, int index,
                                          TextGenerator& generator) const {
  // index must be -1 for a singular field and an element index for a repeated one.
  WYREFORM_CHECK(field->is_repeated() || (index == -1))
      << "Index must be -1 for non-repeated fields";

  const bool repeated = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      generator.Print(IntegerToString(repeated ? reflection->GetRepeatedInt32(message, field, index)
                                               : reflection->GetInt32(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      // The 64-bit values are cast to long long types so that IntegerToString's overloads apply.
      generator.Print(IntegerToString(static_cast<long long>(
          repeated ? reflection->GetRepeatedInt64(message, field, index)
                   : reflection->GetInt64(message, field))));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      generator.Print(IntegerToString(repeated ? reflection->GetRepeatedUInt32(message, field, index)
                                               : reflection->GetUInt32(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      generator.Print(IntegerToString(static_cast<unsigned long long>(
          repeated ? reflection->GetRepeatedUInt64(message, field, index)
                   : reflection->GetUInt64(message, field))));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      generator.Print(DoubleToString(repeated ? reflection->GetRepeatedDouble(message, field, index)
                                              : reflection->GetDouble(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      generator.Print(FloatToString(repeated ? reflection->GetRepeatedFloat(message, field, index)
                                             : reflection->GetFloat(message, field)));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      generator.Print((repeated ? reflection->GetRepeatedBool(message, field, index)
                                : reflection->GetBool(message, field))
                          ? "true"
                          : "false");
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      // Setters store any number; one that names no value prints as the
      // number rather than dereferencing a missing value.
      const int number = repeated ? reflection->GetRepeatedEnumValue(message, field, index)
                                  : reflection->GetEnumValue(message, field);
      const EnumValueDescriptor* value = field->enum_type()->FindValueByNumber(number);
      generator.Print(value != nullptr ? value->name() : IntegerToString(number));
      break;
    }
    // scratch is storage the reflection getters may fill; value may refer to it or to the
    // message's own string.
    case FieldDescriptor::CPPTYPE_STRING: {
      string scratch;
      const string& value = repeated
                                ? reflection->GetRepeatedStringReference(message, field, index, &scratch)
                                : reflection->GetStringReference(message, field, &scratch);
      generator.Print("\"");
      // The escaping style is chosen by utf8_string_escaping_, and the result is wrapped in double
      // quotes.
      generator.Print(utf8_string_escaping_ ? Utf8SafeCEscape(value) : CEscape(value));
      generator.Print("\"");
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // Prints only the sub-message's fields; the enclosing braces come from PrintField.
      Print(repeated ? reflection->GetRepeatedMessage(message, field, index)
                     : reflection->GetMessage(message, field),
            generator);
      break;
  }
}

// Each field prints under its number. Varints print as unsigned decimal, and fixed32 and fixed64
// print as zero-padded hex, so fixed32 255 prints as 0x000000ff.
void TextFormat::Printer::PrintUnknownFields(const UnknownFieldSet& unknown_fields,
                                             TextGenerator& generator) const {
  const char* line_end = single_line_mode_ ? " " : "\n";
  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& field = unknown_fields.field(i);
    const string number = IntegerToString(field.number());

    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        generator.Print(number);
        generator.Print(": ");
        generator.Print(IntegerToString(static_cast<unsigned long long>(field.varint())));
        generator.Print(line_end);
        break;
      case UnknownField::TYPE_FIXED32: {
        // "0x", 8 digits and a terminator need 11 bytes; 16 gives room.
        char digits[16];
        snprintf(digits, sizeof(digits), "0x%08x", field.fixed32());
        generator.Print(number);
        generator.Print(": ");
        generator.Print(digits);
        generator.Print(line_end);
        break;
      }
      case UnknownField::TYPE_FIXED64: {
        // "0x", 16 digits and a terminator need 19 bytes, which fits in 24.
        char digits[24];
        snprintf(digits, sizeof(digits), "0x%016llx",
                 static_cast<unsigned long long>(field.fixed64()));
        generator.Print(number);
        generator.Print(": ");
        generator.Print(digits);
        generator.Print(line_end);
        break;
      }
      case UnknownField::TYPE_LENGTH_DELIMITED: {
        generator.Print(number);
        const string& value = field.length_delimited();
        UnknownFieldSet embedded;
        // Empty bytes always print as a quoted string. Non-empty bytes that happen to parse as
        // fields print as a block, so the text cannot show which reading was meant.
        if (!value.empty() && embedded.ParseFromString(value)) {
          // Bytes that read as a complete set of fields print as a block.
          PrintUnknownBlock(embedded, generator);
        } else {
          generator.Print(": \"");
          generator.Print(CEscape(value));
          generator.Print("\"");
          generator.Print(line_end);
        }
        break;
      }
      case UnknownField::TYPE_GROUP:
        generator.Print(number);
        PrintUnknownBlock(field.group(), generator);
        break;
    }
  }
}

// Same layout as a message field, with no colon: multi-line gives "5 {", the inner fields indented
// one level, then "}" on its own line.
void TextFormat::Printer::PrintUnknownBlock(const UnknownFieldSet& fields,
                                            TextGenerator& generator) const {
  if (single_line_mode_) {
    generator.Print(" { ");
    PrintUnknownFields(fields, generator);
    generator.Print("} ");
  } else {
    generator.Print(" {\n");
    generator.Indent();
    PrintUnknownFields(fields, generator);
    generator.Outdent();
    generator.Print("}\n");
  }
}

// A default Printer: no initial indent, multi-line output, one line per repeated element, and
// CEscape for strings.
bool TextFormat::Print(const Message& message, io::ZeroCopyOutputStream* output) {
  return Printer().Print(message, output);
}

bool TextFormat::PrintUnknownFields(const UnknownFieldSet& unknown_fields,
                                    io::ZeroCopyOutputStream* output) {
  return Printer().PrintUnknownFields(unknown_fields, output);
}

bool TextFormat::PrintToString(const Message& message, string* output) {
  return Printer().PrintToString(message, output);
}

bool TextFormat::PrintUnknownFieldsToString(const UnknownFieldSet& unknown_fields, string* output) {
  return Printer().PrintUnknownFieldsToString(unknown_fields, output);
}

void TextFormat::PrintFieldValueToString(const Message& message, const FieldDescriptor* field,
                                         int index, string* output) {
  Printer().PrintFieldValueToString(message, field, index, output);
}

// A default Parser: problems are logged, and missing required fields fail the parse.
bool TextFormat::Parse(io::ZeroCopyInputStream* input, Message* output) {
  return Parser().Parse(input, output);
}

bool TextFormat::Merge(io::ZeroCopyInputStream* input, Message* output) {
  return Parser().Merge(input, output);
}

bool TextFormat::ParseFromString(const string& input, Message* output) {
  return Parser().ParseFromString(input, output);
}

bool TextFormat::MergeFromString(const string& input, Message* output) {
  return Parser().MergeFromString(input, output);
}

bool TextFormat::ParseFieldValueFromString(const string& input, const FieldDescriptor* field,
                                           Message* message) {
  return Parser().ParseFieldValueFromString(input, field, message);
}

}  // namespace wyreform
}  // namespace korvane
