/*
 * Splits text read from a zero-copy input stream into identifier, number, string and symbol
 * tokens, skipping whitespace and slash-style or hash-style comments as comment_style_ selects,
 * and reports problems to the error collector with a line and column counted from 0. NextChar
 * moves one byte while tracking line and column, and Refresh fetches the next buffer. StartToken
 * and EndToken bracket a token, and the text from token_start_ is saved whenever a token crosses a
 * buffer boundary. Next drives the loop and the Consume helpers read each kind of token. The
 * static Parse functions turn token text into values and expect text the tokenizer produced.
 */
#include "korvane/wyreform/io/tokenizer.h"

#include "korvane/wyreform/io/zero_copy_stream.h"
#include "korvane/wyreform/stubs/strutil.h"

namespace korvane {
namespace wyreform {
namespace io {
namespace {

// Byte classes; no locale is consulted.
#define CHARACTER_CLASS(NAME, EXPRESSION)          \
  class NAME {                                     \
   public:                                         \
    static inline bool InClass(char c) {           \
      unsigned char u = static_cast<unsigned char>(c); \
      (void)u;                                     \
      return EXPRESSION;                           \
    }                                              \
  }

// Space and the bytes tab through carriage return (9 to 13), which takes in newline, vertical tab
// and form feed.
CHARACTER_CLASS(Whitespace, c == ' ' || (c >= '\t' && c <= '\r'));
// The run of control bytes skipped after the first one.
CHARACTER_CLASS(ControlRun, u >= 0x01 && u < 0x20);
CHARACTER_CLASS(Digit, '0' <= c && c <= '9');
CHARACTER_CLASS(OctalDigit, '0' <= c && c <= '7');
CHARACTER_CLASS(HexDigit, ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F'));
CHARACTER_CLASS(Letter, ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || c == '_');
CHARACTER_CLASS(Alphanumeric,
                ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') || c == '_');
CHARACTER_CLASS(Escape, c == 'a' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || c == 'v' ||
                            c == '\\' || c == '?' || c == '\'' || c == '\"');

#undef CHARACTER_CLASS

// Bytes below 0x20 other than whitespace, '\0' among them; Next reports these as invalid text.
bool IsControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 && !Whitespace::InClass(c);
}

// 0-9 for digits, 10-35 for letters of either case, -1 for anything else.
int DigitValue(char digit) {
  if ('0' <= digit && digit <= '9') return digit - '0';
  if ('a' <= digit && digit <= 'z') return digit - 'a' + 10;
  if ('A' <= digit && digit <= 'Z') return digit - 'A' + 10;
  return -1;
}

// The byte that an escape letter after a backslash stands for; any byte not in the Escape class
// gives '?'.
char TranslateEscape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '\\': return '\\';
    case '?': return '\?';
    case '\'': return '\'';
    case '"': return '\"';
    default: return '?';
  }
}

}  // namespace

ErrorCollector::~ErrorCollector() {}

// The default drops warnings.
void ErrorCollector::AddWarning(int, int, const string&) {}

// token_start_ of -1 means no token is being read. Refresh loads the first buffer so current_char_
// holds the first byte, or '\0' with read_error_ set when the stream gives nothing.
Tokenizer::Tokenizer(ZeroCopyInputStream* input, ErrorCollector* error_collector)
    : input_(input),
      error_collector_(error_collector),
      current_char_('\0'),
      buffer_(nullptr),
      buffer_size_(0),
      buffer_pos_(0),
      read_error_(false),
      line_(0),
      column_(0),
      token_start_(-1),
      allow_f_after_float_(false),
      comment_style_(SLASH_COMMENT_STYLE) {
  current_.type = TOKEN_START;
  current_.line = 0;
  current_.column = 0;
  Refresh();
}

// buffer_pos_ indexes current_char_, which has been looked at but not consumed, so that byte and
// all after it go back to the stream.
Tokenizer::~Tokenizer() {
  if (buffer_size_ > buffer_pos_) input_->BackUp(buffer_size_ - buffer_pos_);
}

// Line and column move according to the byte being left, so the byte after a newline is at column
// 0 of the next line.
void Tokenizer::NextChar() {
  if (current_char_ == '\n') {
    ++line_;
    column_ = 0;
  } else if (current_char_ == '\t') {
    // Tab stops fall every 8 columns: column 3 goes to 8, column 8 to 16.
    column_ += 8 - column_ % 8;
  } else {
    ++column_;
  }

  ++buffer_pos_;
  if (buffer_pos_ < buffer_size_) {
    current_char_ = buffer_[buffer_pos_];
  } else {
    Refresh();
  }
}

// Once the stream has failed or ended, current_char_ stays '\0' and nothing more is read.
void Tokenizer::Refresh() {
  if (read_error_) {
    current_char_ = '\0';
    return;
  }

  // A token that runs to the end of the buffer keeps what it has so far.
  if (token_start_ >= 0 && token_start_ < buffer_size_) {
    current_.text.append(buffer_ + token_start_, buffer_size_ - token_start_);
    // The rest of the token now starts the new buffer, so EndToken appends from offset 0.
    token_start_ = 0;
  }

  const void* data = nullptr;
  buffer_ = nullptr;
  buffer_pos_ = 0;
  // Empty buffers are skipped, so buffer_[0] below always exists.
  do {
    if (!input_->Next(&data, &buffer_size_)) {
      // A failing stream reads as the end of the input.
      buffer_size_ = 0;
      read_error_ = true;
      current_char_ = '\0';
      return;
    }
  } while (buffer_size_ == 0);

  buffer_ = static_cast<const char*>(data);
  current_char_ = buffer_[0];
}

// The token starts at current_char_, which is not consumed yet.
void Tokenizer::StartToken() {
  token_start_ = buffer_pos_;
  current_.type = TOKEN_START;
  current_.text.clear();
  current_.line = line_;
  current_.column = column_;
}

void Tokenizer::EndToken() {
  // NextChar keeps raising buffer_pos_ after reading has stopped, so the end is clamped to the
  // buffer; the byte at end, the one after the token, is not included.
  int end = buffer_pos_ < buffer_size_ ? buffer_pos_ : buffer_size_;
  if (token_start_ >= 0 && end > token_start_) {
    current_.text.append(buffer_ + token_start_, end - token_start_);
  }
  token_start_ = -1;
}

// Called after the opening quote. A backslash takes the next byte when it is an escape letter or
// octal digit, so an escaped delimiter never ends the string; an unescaped newline or the end of
// input ends the token without a closing quote.
void Tokenizer::ConsumeString(char delimiter) {
  while (true) {
    switch (current_char_) {
      case '\0':
      case '\n':
        AddError("String literals cannot cross line boundaries.");
        return;

      case '\\':
        NextChar();
        if (TryConsumeOne<Escape>() || TryConsumeOne<OctalDigit>()) {
          // Further octal or hex digits are read as ordinary bytes.
        } else if (TryConsume('x') || TryConsume('X')) {
          if (!TryConsumeOne<HexDigit>()) AddError("Expected hex digits for escape sequence.");
        } else {
          AddError("Invalid escape sequence in string literal.");
        }
        break;

      default:
        if (current_char_ == delimiter) {
          NextChar();
          return;
        }
        NextChar();
        break;
    }
  }
}

// The first character is already consumed. After a leading 0, an x starts hex and a digit starts
// octal; a lone 0 falls to the decimal path, so "0.5" is a float. Only a dot, an exponent or, when
// allowed, an f suffix makes the result a float.
Tokenizer::TokenType Tokenizer::ConsumeNumber(bool started_with_zero, bool started_with_dot) {
  bool is_float = false;

  if (started_with_zero && (TryConsume('x') || TryConsume('X'))) {
    ConsumeOneOrMore<HexDigit>("\"0x\" must be followed by hex digits.");
  } else if (started_with_zero && LookingAt<Digit>()) {
    ConsumeZeroOrMore<OctalDigit>();
    if (LookingAt<Digit>()) {
      AddError("Numbers starting with leading zero must be in octal.");
      ConsumeZeroOrMore<Digit>();
    }
  } else {
    if (started_with_dot) {
      is_float = true;
      ConsumeZeroOrMore<Digit>();
    } else {
      ConsumeZeroOrMore<Digit>();
      if (TryConsume('.')) {
        is_float = true;
        ConsumeZeroOrMore<Digit>();
      }
    }

    if (TryConsume('e') || TryConsume('E')) {
      is_float = true;
      if (!TryConsume('-')) TryConsume('+');
      ConsumeOneOrMore<Digit>("\"e\" must be followed by exponent.");
    }

    if (allow_f_after_float_ && (TryConsume('f') || TryConsume('F'))) is_float = true;
  }

  // A trailing letter or dot is reported and left unconsumed, so it starts the next token; "1.2.3"
  // stops after "1.2" with the decimal point error.
  if (LookingAt<Letter>()) {
    AddError("Need space between number and identifier.");
  } else if (current_char_ == '.') {
    if (is_float) {
      AddError("Already saw decimal point or exponent; can't have another one.");
    } else {
      AddError("Hex and octal numbers must be integers.");
    }
  }

  return is_float ? TOKEN_FLOAT : TOKEN_INTEGER;
}

// The newline is consumed too; at the end of input the loop stops on read_error_.
void Tokenizer::ConsumeLineComment() {
  while (!read_error_ && current_char_ != '\n') NextChar();
  TryConsume('\n');
}

void Tokenizer::ConsumeBlockComment() {
  int start_line = line_;
  int start_column = column_ - 2;

  while (true) {
    while (current_char_ != '\0' && current_char_ != '*' && current_char_ != '/') NextChar();

    if (TryConsume('*')) {
      if (TryConsume('/')) break;
    } else if (TryConsume('/')) {
      if (current_char_ == '*') {
        AddError("\"/*\" inside block comment.  Block comments cannot be nested.");
      }
    } else {
      // Reached on '\0', which is either the end of input or a NUL byte in the text.
      AddError("End-of-file inside block comment.");
      error_collector_->AddError(start_line, start_column, "  Comment started here.");
      break;
    }
  }
}

// Skips whitespace, comments and control bytes, then reads one token into current_; returns false
// with TOKEN_END once the input is exhausted. skipped_stuff records whether anything lay between
// the previous token and this one.
bool Tokenizer::Next() {
  TokenType previous_type = current_.type;
  bool skipped_stuff = false;

  while (!read_error_) {
    if (TryConsumeOne<Whitespace>()) {
      ConsumeZeroOrMore<Whitespace>();
    } else if (comment_style_ == SLASH_COMMENT_STYLE && TryConsume('/')) {
      if (TryConsume('/')) {
        ConsumeLineComment();
      } else if (TryConsume('*')) {
        ConsumeBlockComment();
      } else {
        // A lone '/' is built directly, without StartToken; the column points back at the consumed
        // slash.
        current_.type = TOKEN_SYMBOL;
        current_.text = "/";
        current_.line = line_;
        current_.column = column_ - 1;
        return true;
      }
    } else if (comment_style_ == HASH_COMMENT_STYLE && TryConsume('#')) {
      ConsumeLineComment();
    } else if (IsControl(current_char_)) {
      AddError("Invalid control characters encountered in text.");
      NextChar();
      // One error covers the whole run of control and NUL bytes; the read_error_ test keeps the
      // loop from taking the '\0' that marks the end of input.
      while (TryConsumeOne<ControlRun>() || (!read_error_ && TryConsume('\0'))) {
      }
    } else {
      StartToken();

      if (TryConsumeOne<Letter>()) {
        ConsumeZeroOrMore<Alphanumeric>();
        current_.type = TOKEN_IDENTIFIER;
      } else if (TryConsume('0')) {
        current_.type = ConsumeNumber(true, false);
      } else if (TryConsume('.')) {
        if (TryConsumeOne<Digit>()) {
          // Catches "foo.5"; column_ - 2 points back at the dot, as the dot and one digit are
          // consumed.
          if (previous_type == TOKEN_IDENTIFIER && !skipped_stuff) {
            error_collector_->AddError(line_, column_ - 2,
                                       "Need space between identifier and decimal point.");
          }
          current_.type = ConsumeNumber(false, true);
        } else {
          // A dot with no digit after it is a symbol.
          current_.type = TOKEN_SYMBOL;
        }
      } else if (TryConsumeOne<Digit>()) {
        current_.type = ConsumeNumber(false, false);
      } else if (TryConsume('\"')) {
        ConsumeString('\"');
        current_.type = TOKEN_STRING;
      } else if (TryConsume('\'')) {
        ConsumeString('\'');
        current_.type = TOKEN_STRING;
      } else {
        // Any other byte is a one-byte symbol.
        NextChar();
        current_.type = TOKEN_SYMBOL;
      }

      EndToken();
      return true;
    }

    skipped_stuff = true;
  }

  current_.type = TOKEN_END;
  current_.text.clear();
  current_.line = line_;
  current_.column = column_;
  return false;
}

// The base comes from the prefix: "0x" gives 16 and any other leading 0 gives 8, so "0" reads as
// octal 0. Text "0x" alone gives 0.
bool Tokenizer::ParseInteger(const string& text, uint64 max_value, uint64* output) {
  const char* ptr = text.c_str();
  int base = 10;
  if (ptr[0] == '0') {
    if (ptr[1] == 'x' || ptr[1] == 'X') {
      base = 16;
      ptr += 2;
    } else {
      base = 8;
    }
  }

  uint64 result = 0;
  for (; *ptr != '\0'; ++ptr) {
    int digit = DigitValue(*ptr);
    // A digit outside its base only reaches here after the tokenizer has
    // reported it; the value is refused.
    if (digit < 0 || digit >= base) return false;
    // Refuses a result above max_value before forming it: with max_value 255, result 25 and digit
    // 6 fails since (255-6)/10 is 24, while digit 5 passes as (255-5)/10 is 25. The first test
    // keeps max_value - digit from wrapping.
    if (static_cast<uint64>(digit) > max_value || result > (max_value - digit) / base) return false;
    result = result * base + digit;
  }

  *output = result;
  return true;
}

double Tokenizer::ParseFloat(const string& text) {
  const char* start = text.c_str();
  char* end;
  double result = NoLocaleStrtod(start, &end);

  // The tokenizer lets "1e" and "1e+" through after reporting them.
  if (*end == 'e' || *end == 'E') {
    ++end;
    if (*end == '-' || *end == '+') ++end;
  }
  if (*end == 'f' || *end == 'F') ++end;

  // Any text left unparsed, or a leading '-', which a float token never has, stops the program.
  WYREFORM_LOG_IF(FATAL, static_cast<size_t>(end - start) != text.size() || *start == '-')
      << " Tokenizer::ParseFloat() passed text that could not have been tokenized as a float: "
      << CEscape(text);
  return result;
}

// The text is a whole string token with its quotes; decoded bytes are appended to output, never
// replacing it.
void Tokenizer::ParseStringAppend(const string& text, string* output) {
  const size_t size = text.size();
  if (size == 0) {
    WYREFORM_LOG(FATAL)
        << " Tokenizer::ParseStringAppend() passed text that could not have been tokenized as a string: "
        << CEscape(text);
    return;
  }

  // An escape turns several bytes into one, so the output never grows by more than size bytes.
  output->reserve(output->size() + size);

  const char quote = text[0];
  // Starts after the opening quote; a byte equal to that quote outside an escape is dropped.
  for (size_t i = 1; i < size; ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < size) {
      c = text[++i];
      if (OctalDigit::InClass(c)) {
        int code = DigitValue(c);
        // Up to three octal digits, kept to the low 8 bits: "\101" gives 65 and "\777" gives 511 &
        // 0xff = 255.
        for (int more = 0; more < 2 && i + 1 < size && OctalDigit::InClass(text[i + 1]); ++more) {
          code = code * 8 + DigitValue(text[++i]);
        }
        output->push_back(static_cast<char>(code & 0xff));
      } else if (c == 'x') {
        int code = 0;
        // Up to two hex digits: "\x41" gives 'A', and "\x" with none gives a zero byte.
        for (int more = 0; more < 2 && i + 1 < size && HexDigit::InClass(text[i + 1]); ++more) {
          code = code * 16 + DigitValue(text[++i]);
        }
        output->push_back(static_cast<char>(code));
      } else {
        output->push_back(TranslateEscape(c));
      }
    } else if (c == quote) {
      // The closing quote.
    } else {
      output->push_back(c);
    }
  }
}

}  // namespace io
}  // namespace wyreform
}  // namespace korvane
