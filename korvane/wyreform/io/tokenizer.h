// The lexer of the text format: identifiers, unsigned numbers, quoted
// strings and one-byte symbols, read straight from a zero-copy stream.
#ifndef KORVANE_WYREFORM_IO_TOKENIZER_H
#define KORVANE_WYREFORM_IO_TOKENIZER_H

#include <string>

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {
namespace io {

class ZeroCopyInputStream;

// Receives lexical and parse errors. Lines and columns count from 0.
class ErrorCollector {
 public:
  ErrorCollector() {}
  virtual ~ErrorCollector();
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  virtual void AddError(int line, int column, const string& message) = 0;
  virtual void AddWarning(int line, int column, const string& message);
};

class Tokenizer {
 public:
  Tokenizer(ZeroCopyInputStream* input, ErrorCollector* error_collector);
  // Gives the bytes it did not consume back to the stream.
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  enum TokenType {
    TOKEN_START,
    TOKEN_END,
    TOKEN_IDENTIFIER,
    TOKEN_INTEGER,
    TOKEN_FLOAT,
    TOKEN_STRING,
    TOKEN_SYMBOL,
  };

  struct Token {
    TokenType type;
    string text;  // the input bytes of the token, nothing decoded
    int line;
    int column;
  };

  const Token& current() const { return current_; }

  // Reads the next token; false (and TOKEN_END) at the end of the input.
  bool Next();

  // Value of a TOKEN_INTEGER text; false when it exceeds `max_value`.
  static bool ParseInteger(const string& text, uint64 max_value, uint64* output);
  // Value of a TOKEN_FLOAT text.
  static double ParseFloat(const string& text);
  // Appends the decoded value of a TOKEN_STRING text.
  static void ParseStringAppend(const string& text, string* output);

  enum CommentStyle {
    SLASH_COMMENT_STYLE,
    HASH_COMMENT_STYLE,
  };

  void set_allow_f_after_float(bool value) { allow_f_after_float_ = value; }
  void set_comment_style(CommentStyle style) { comment_style_ = style; }

 private:
  void NextChar();
  void Refresh();
  void StartToken();
  void EndToken();
  void AddError(const string& message) { error_collector_->AddError(line_, column_, message); }

  void ConsumeString(char delimiter);
  TokenType ConsumeNumber(bool started_with_zero, bool started_with_dot);
  void ConsumeLineComment();
  void ConsumeBlockComment();

  // Character class helpers: each consumes only when the current character
  // belongs to the class.
  template <typename CharClass>
  bool LookingAt() const { return CharClass::InClass(current_char_); }
  template <typename CharClass>
  bool TryConsumeOne() {
    if (!CharClass::InClass(current_char_)) return false;
    NextChar();
    return true;
  }
  bool TryConsume(char c) {
    if (current_char_ != c) return false;
    NextChar();
    return true;
  }
  template <typename CharClass>
  void ConsumeZeroOrMore() {
    while (CharClass::InClass(current_char_)) NextChar();
  }
  template <typename CharClass>
  void ConsumeOneOrMore(const char* error) {
    if (!CharClass::InClass(current_char_)) {
      AddError(error);
    } else {
      do {
        NextChar();
      } while (CharClass::InClass(current_char_));
    }
  }

  Token current_;
  ZeroCopyInputStream* input_;
  ErrorCollector* error_collector_;

  char current_char_;
  const char* buffer_;
  int buffer_size_;
  int buffer_pos_;
  bool read_error_;

  int line_;
  int column_;
  int token_start_;  // -1 while no token is being read

  bool allow_f_after_float_;
  CommentStyle comment_style_;
};

}  // namespace io
}  // namespace wyreform
}  // namespace korvane

#endif
