#include "korvane/wyreform/text_format.h"

#include <float.h>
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
  enum SingularOverwritePolicy {
    ALLOW_SINGULAR_OVERWRITES = 0,
    FORBID_SINGULAR_OVERWRITES = 1,
  };

  ParserImpl(const Descriptor* root_message_type, io::ZeroCopyInputStream* input_stream,
             io::ErrorCollector* error_collector, SingularOverwritePolicy singular_overwrite_policy)
      : error_collector_(error_collector),
        tokenizer_error_collector_(this),
        tokenizer_(input_stream, &tokenizer_error_collector_),
        root_message_type_(root_message_type),
        singular_overwrite_policy_(singular_overwrite_policy),
        had_errors_(false),
        depth_(0) {
    tokenizer_.set_allow_f_after_float(true);
    tokenizer_.set_comment_style(io::Tokenizer::HASH_COMMENT_STYLE);
    tokenizer_.Next();
  }

  ParserImpl(const ParserImpl&) = delete;
  ParserImpl& operator=(const ParserImpl&) = delete;

  bool Parse(Message* output) {
    while (!LookingAtType(io::Tokenizer::TOKEN_END)) {
      if (!ConsumeField(output)) return false;
    }
    return !had_errors_;
  }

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
  void ReportError(const string& message) {
    ReportError(tokenizer_.current().line, tokenizer_.current().column, message);
  }

  void ReportWarning(const string& message) {
    ReportWarning(tokenizer_.current().line, tokenizer_.current().column, message);
  }

  bool ConsumeField(Message* message) {
    const Reflection* reflection = message->GetReflection();
    const Descriptor* descriptor = message->GetDescriptor();

    string field_name;
    const FieldDescriptor* field = nullptr;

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

      field = descriptor->FindFieldByName(field_name);
      // Group fields are named in lower case but written with their type's
      // name.
      if (field == nullptr) {
        field = descriptor->FindFieldByName(ToLowerAscii(field_name));
        if (field != nullptr && field->type() != FieldDescriptor::TYPE_GROUP) field = nullptr;
      }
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

    if (singular_overwrite_policy_ == FORBID_SINGULAR_OVERWRITES && !field->is_repeated() &&
        reflection->HasField(*message, field)) {
      ReportError("Non-repeated field \"" + field_name + "\" is specified multiple times.");
      return false;
    }

    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      TryConsume(":");
      if (!ConsumeFieldMessage(message, reflection, field)) return false;
    } else {
      if (!Consume(":")) return false;
      if (!ConsumeFieldValue(message, reflection, field)) return false;
    }

    if (field->options().deprecated()) {
      ReportWarning("text format contains deprecated field \"" + field_name + "\"");
    }
    return true;
  }

  bool ConsumeFieldMessage(Message* message, const Reflection* reflection,
                           const FieldDescriptor* field) {
    string delimiter;
    if (TryConsume("<")) {
      delimiter = ">";
    } else {
      if (!Consume("{")) return false;
      delimiter = "}";
    }

    if (depth_ >= kMaxNestingDepth) {
      ReportError("Message nesting is deeper than " + IntegerToString(kMaxNestingDepth) +
                  " levels.");
      return false;
    }

    Message* sub_message = field->is_repeated() ? reflection->AddMessage(message, field)
                                                : reflection->MutableMessage(message, field);
    ++depth_;
    bool suc = ConsumeMessage(sub_message, delimiter);
    --depth_;
    return suc;
  }

  bool ConsumeMessage(Message* message, const string& delimiter) {
    while (!LookingAt(">") && !LookingAt("}")) {
      if (!ConsumeField(message)) return false;
    }
    return Consume(delimiter);
  }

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
      case FieldDescriptor::CPPTYPE_MESSAGE:
        WYREFORM_LOG(FATAL) << "Reached an unintended state: CPPTYPE_MESSAGE";
        return false;
    }
    return true;
  }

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
      ++max_value;
    }
    uint64 unsigned_value;
    if (!ConsumeUnsignedInteger(&unsigned_value, max_value)) return false;
    *value = negative ? static_cast<int64>(0 - unsigned_value) : static_cast<int64>(unsigned_value);
    return true;
  }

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

    if (negative) *value = -*value;
    return true;
  }

  bool TryConsume(const string& value) {
    if (!LookingAt(value)) return false;
    tokenizer_.Next();
    return true;
  }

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
    ParserImpl* parser_;
  };

  io::ErrorCollector* error_collector_;
  ParserErrorCollector tokenizer_error_collector_;
  io::Tokenizer tokenizer_;
  const Descriptor* root_message_type_;
  SingularOverwritePolicy singular_overwrite_policy_;
  bool had_errors_;
  int depth_;
};

TextFormat::Parser::Parser() : error_collector_(nullptr), allow_partial_(false) {}

TextFormat::Parser::~Parser() {}

bool TextFormat::Parser::Parse(io::ZeroCopyInputStream* input, Message* output) {
  output->Clear();
  ParserImpl parser(output->GetDescriptor(), input, error_collector_,
                    ParserImpl::FORBID_SINGULAR_OVERWRITES);
  return MergeUsingImpl(input, output, &parser);
}

bool TextFormat::Parser::ParseFromString(const string& input, Message* output) {
  io::ArrayInputStream input_stream(input.data(), static_cast<int>(input.size()));
  return Parse(&input_stream, output);
}

bool TextFormat::Parser::Merge(io::ZeroCopyInputStream* input, Message* output) {
  ParserImpl parser(output->GetDescriptor(), input, error_collector_,
                    ParserImpl::ALLOW_SINGULAR_OVERWRITES);
  return MergeUsingImpl(input, output, &parser);
}

bool TextFormat::Parser::MergeFromString(const string& input, Message* output) {
  io::ArrayInputStream input_stream(input.data(), static_cast<int>(input.size()));
  return Merge(&input_stream, output);
}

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

bool TextFormat::Parser::ParseFieldValueFromString(const string& input,
                                                   const FieldDescriptor* field, Message* output) {
  io::ArrayInputStream input_stream(input.data(), static_cast<int>(input.size()));
  ParserImpl parser(output->GetDescriptor(), &input_stream, error_collector_,
                    ParserImpl::ALLOW_SINGULAR_OVERWRITES);
  return parser.ParseField(field, output);
}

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
