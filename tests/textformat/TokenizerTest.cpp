// The text-format lexer: token kinds and positions, the error texts at their
// line and column, comments, buffer boundaries and the value decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvane/wyreform/io/tokenizer.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"

namespace {

using korvane::wyreform::io::ArrayInputStream;
using korvane::wyreform::io::ErrorCollector;
using korvane::wyreform::io::Tokenizer;

// Same line:column: message format as the expected error strings in kCases, one line per report,
// accumulated in order.
class RecordingCollector : public ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    text += std::to_string(line) + ":" + std::to_string(column) + ": " + message + "\n";
  }
  std::string text;
};

// Short tags for the rendered token strings; the trailing return covers a value outside the listed
// kinds.
const char* TypeName(Tokenizer::TokenType type) {
  switch (type) {
    case Tokenizer::TOKEN_START: return "start";
    case Tokenizer::TOKEN_END: return "end";
    case Tokenizer::TOKEN_IDENTIFIER: return "id";
    case Tokenizer::TOKEN_INTEGER: return "int";
    case Tokenizer::TOKEN_FLOAT: return "float";
    case Tokenizer::TOKEN_STRING: return "str";
    case Tokenizer::TOKEN_SYMBOL: return "sym";
  }
  return "?";
}

struct Lexed {
  std::string tokens;  // "type(text)@line:column" joined by spaces
  std::string errors;
};

// Lexes all of input and renders each token as type(text)@line:column with zero-based positions;
// block_size goes to the stream, and the spanning test compares its default against blocks of 1 to
// 7 bytes.
Lexed Lex(const std::string& input, Tokenizer::CommentStyle style, bool allow_f, int block_size = -1) {
  ArrayInputStream stream(input.data(), static_cast<int>(input.size()), block_size);
  RecordingCollector errors;
  Lexed lexed;
  {
    Tokenizer tokenizer(&stream, &errors);
    tokenizer.set_comment_style(style);
    tokenizer.set_allow_f_after_float(allow_f);
    while (tokenizer.Next()) {
      const Tokenizer::Token& token = tokenizer.current();
      if (!lexed.tokens.empty()) lexed.tokens += " ";
      lexed.tokens += std::string(TypeName(token.type)) + "(" + token.text + ")@" +
                      std::to_string(token.line) + ":" + std::to_string(token.column);
    }
    // Once Next has returned false the current token is an END with empty text, and a further Next
    // still returns false.
    EXPECT_EQ(tokenizer.current().type, Tokenizer::TOKEN_END);
    EXPECT_TRUE(tokenizer.current().text.empty());
    EXPECT_FALSE(tokenizer.Next()) << "the end stays the end";
  }
  lexed.errors = errors.text;
  return lexed;
}

// One table row: input, expected rendered tokens, expected error lines (empty when none), comment
// style and whether an f may end a float.
struct Case {
  const char* input;
  const char* tokens;
  const char* errors;
  Tokenizer::CommentStyle style;
  bool allow_f;
};

const Tokenizer::CommentStyle kSlash = Tokenizer::SLASH_COMMENT_STYLE;
const Tokenizer::CommentStyle kHash = Tokenizer::HASH_COMMENT_STYLE;

// Error positions are where the lexer stands when it notices: in "9abc" the report is at 0:1,
// where the identifier begins; in "0x1.5" the hex integer ends before the point and .5 becomes its
// own float, reported at 0:3. A tab at column 3 moves to 8, one at column 8 to 16.
const Case kCases[] = {
    {"", "", "", kSlash, false},
    {"foo bar_1 _x9", "id(foo)@0:0 id(bar_1)@0:4 id(_x9)@0:10", "", kSlash, false},
    {"9abc", "int(9)@0:0 id(abc)@0:1", "0:1: Need space between number and identifier.\n", kSlash, false},
    // Tabs move to the next multiple of 8; CR counts as one column.
    {"abc\tx", "id(abc)@0:0 id(x)@0:8", "", kSlash, false},
    {"abcdefgh\tx", "id(abcdefgh)@0:0 id(x)@0:16", "", kSlash, false},
    {"a\r\nb", "id(a)@0:0 id(b)@1:0", "", kSlash, false},
    {"\tx\n  y", "id(x)@0:8 id(y)@1:2", "", kSlash, false},
    // Integers.
    {"123 0x1F 0XaB 017 0", "int(123)@0:0 int(0x1F)@0:4 int(0XaB)@0:9 int(017)@0:14 int(0)@0:18", "", kSlash,
     false},
    {"0x", "int(0x)@0:0", "0:2: \"0x\" must be followed by hex digits.\n", kSlash, false},
    {"019 08", "int(019)@0:0 int(08)@0:4",
     "0:2: Numbers starting with leading zero must be in octal.\n"
     "0:5: Numbers starting with leading zero must be in octal.\n",
     kSlash, false},
    {"0x1.5", "int(0x1)@0:0 float(.5)@0:3", "0:3: Hex and octal numbers must be integers.\n", kSlash, false},
    // Floats.
    {"0.5 .5 5. 1e10 1E-3 2.5e+7 0e3",
     "float(0.5)@0:0 float(.5)@0:4 float(5.)@0:7 float(1e10)@0:10 float(1E-3)@0:15 float(2.5e+7)@0:20 "
     "float(0e3)@0:27",
     "", kSlash, false},
    {"1f 1.5F 0f", "float(1f)@0:0 float(1.5F)@0:3 float(0f)@0:8", "", kSlash, true},
    {"1f", "int(1)@0:0 id(f)@0:1", "0:1: Need space between number and identifier.\n", kSlash, false},
    {"0x1f", "int(0x1f)@0:0", "", kSlash, true},
    {"1e+ x", "float(1e+)@0:0 id(x)@0:4", "0:3: \"e\" must be followed by exponent.\n", kSlash, false},
    {"1.2.3", "float(1.2)@0:0 float(.3)@0:3",
     "0:3: Already saw decimal point or exponent; can't have another one.\n", kSlash, false},
    {"a.5", "id(a)@0:0 float(.5)@0:1", "0:1: Need space between identifier and decimal point.\n", kSlash, false},
    {"a .5", "id(a)@0:0 float(.5)@0:2", "", kSlash, false},
    {"a . b", "id(a)@0:0 sym(.)@0:2 id(b)@0:4", "", kSlash, false},
    // Strings keep their quotes and escapes as written.
    {"'it''s'", "str('it')@0:0 str('s')@0:4", "", kSlash, false},
    {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\?\\'\\\"\\101\\x4a\\X4\" x",
     "str(\"\\a\\b\\f\\n\\r\\t\\v\\\\\\?\\'\\\"\\101\\x4a\\X4\")@0:0 id(x)@0:36", "", kSlash, false},
    {"\"a\\qb\" x", "str(\"a\\qb\")@0:0 id(x)@0:7", "0:3: Invalid escape sequence in string literal.\n", kSlash,
     false},
    {"\"\\xg\"", "str(\"\\xg\")@0:0", "0:3: Expected hex digits for escape sequence.\n", kSlash, false},
    {"\"abc\nx", "str(\"abc)@0:0 id(x)@1:0", "0:4: String literals cannot cross line boundaries.\n", kSlash, false},
    {"\"abc", "str(\"abc)@0:0", "0:4: String literals cannot cross line boundaries.\n", kSlash, false},
    {"\"a\\\nb\"", "str(\"a\\)@0:0 id(b)@1:0 str(\")@1:1",
     "0:3: Invalid escape sequence in string literal.\n0:3: String literals cannot cross line boundaries.\n"
     "1:2: String literals cannot cross line boundaries.\n",
     kSlash, false},
    // Symbols, including bytes above 0x7F.
    {"{}<>:-,;", "sym({)@0:0 sym(})@0:1 sym(<)@0:2 sym(>)@0:3 sym(:)@0:4 sym(-)@0:5 sym(,)@0:6 sym(;)@0:7", "",
     kSlash, false},
    {"\xc3\xa9", "sym(\xc3)@0:0 sym(\xa9)@0:1", "", kSlash, false},
    // Comments.
    {"a # b\nc", "id(a)@0:0 id(c)@1:0", "", kHash, false},
    {"a // b", "id(a)@0:0 sym(/)@0:2 sym(/)@0:3 id(b)@0:5", "", kHash, false},
    {"a # b", "id(a)@0:0 sym(#)@0:2 id(b)@0:4", "", kSlash, false},
    {"a // b\nc /* d\n e */ f", "id(a)@0:0 id(c)@1:0 id(f)@2:6", "", kSlash, false},
    {"a / b", "id(a)@0:0 sym(/)@0:2 id(b)@0:4", "", kSlash, false},
    {"/* a /*/ b", "id(b)@0:9",
     "0:6: \"/*\" inside block comment.  Block comments cannot be nested.\n", kSlash, false},
    {"x /* a\n b", "id(x)@0:0", "1:2: End-of-file inside block comment.\n0:2:   Comment started here.\n", kSlash,
     false},
    // One report for a run of control bytes.
    {"a\x01\x02\x03 b", "id(a)@0:0 id(b)@0:5", "0:1: Invalid control characters encountered in text.\n", kSlash,
     false},
};

// Each row is lexed alone, and both the token rendering and the full error text must match
// exactly, so an extra or missing report fails the row.
TEST(TokenizerTest, TokensPositionsAndErrors) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    Lexed lexed = Lex(c.input, c.style, c.allow_f);
    EXPECT_EQ(lexed.tokens, c.tokens);
    EXPECT_EQ(lexed.errors, c.errors);
  }
}

// Built with an explicit length because the literal holds NUL bytes; each counts as one column, so
// b lands at 0:3, and the two give one report.
TEST(TokenizerTest, NulBytesInsideTheInputAreControlBytes) {
  Lexed lexed = Lex(std::string("a\0\0b", 4), kSlash, false);
  EXPECT_EQ(lexed.tokens, "id(a)@0:0 id(b)@0:3");
  EXPECT_EQ(lexed.errors, "0:1: Invalid control characters encountered in text.\n");
}

// Blocks of 1 to 7 bytes put token, string, escape and comment boundaries across reads; the output
// must match the default-block result in both comment styles, where the other style's comment
// markers lex as ordinary symbols.
TEST(TokenizerTest, TokensSpanningBuffersMatchOneBuffer) {
  const std::string input =
      "identifier_long 12345678 0x1234abcd 1.25e+10 \"a string \\x41 with escapes\" /* c */ 'x'\n"
      "# hash\n next";
  for (Tokenizer::CommentStyle style : {kSlash, kHash}) {
    Lexed whole = Lex(input, style, true);
    for (int block = 1; block <= 7; ++block) {
      SCOPED_TRACE(block);
      Lexed pieces = Lex(input, style, true, block);
      EXPECT_EQ(pieces.tokens, whole.tokens);
      EXPECT_EQ(pieces.errors, whole.errors);
    }
  }
}

// Ending the tokenizer after one token hands back the bytes it read but did not consume, so the
// stream's next read starts at the space after abc.
TEST(TokenizerTest, UnreadBytesGoBackToTheStream) {
  const std::string input = "abc def";
  ArrayInputStream stream(input.data(), static_cast<int>(input.size()));
  RecordingCollector errors;
  {
    Tokenizer tokenizer(&stream, &errors);
    ASSERT_TRUE(tokenizer.Next());
    EXPECT_EQ(tokenizer.current().text, "abc");
  }
  const void* data;
  int size;
  ASSERT_TRUE(stream.Next(&data, &size));
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), " def");
}

// value starts at 7 so each failing row also proves the output is left alone. The bound is
// inclusive: 2147483648 fails against 2147483647 and passes against 2147483648. "0x" with no
// digits still succeeds with 0.
TEST(TokenizerTest, ParseInteger) {
  struct {
    const char* text;
    unsigned long long max;
    bool ok;
    unsigned long long value;
  } cases[] = {
      {"255", 255, true, 255},
      {"256", 255, false, 0},
      {"0xff", 255, true, 255},
      {"0XFF", 255, true, 255},
      {"0377", 255, true, 255},
      {"0400", 255, false, 0},
      {"0", 255, true, 0},
      {"0x", 255, true, 0},
      {"18446744073709551615", 18446744073709551615ULL, true, 18446744073709551615ULL},
      {"18446744073709551616", 18446744073709551615ULL, false, 0},
      {"99999999999999999999", 18446744073709551615ULL, false, 0},
      {"2147483648", 2147483647, false, 0},
      {"2147483648", 2147483648ULL, true, 2147483648ULL},
      // Digits outside the base (already reported by the tokenizer) never
      // give a value.
      {"08", 255, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    korvane::wyreform::uint64 value = 7;
    EXPECT_EQ(Tokenizer::ParseInteger(c.text, c.max, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 7u);
  }
}

// Decodes text the lexer can emit as a float, including an exponent with no digits, with or
// without a sign, and an f or F suffix; an exponent too large for a double gives infinity.
TEST(TokenizerTest, ParseFloat) {
  EXPECT_EQ(Tokenizer::ParseFloat("1e"), 1.0);
  EXPECT_EQ(Tokenizer::ParseFloat("1e+"), 1.0);
  EXPECT_EQ(Tokenizer::ParseFloat("2f"), 2.0);
  EXPECT_EQ(Tokenizer::ParseFloat("1.5F"), 1.5);
  EXPECT_EQ(Tokenizer::ParseFloat(".25"), 0.25);
  EXPECT_EQ(Tokenizer::ParseFloat("2.5e+7"), 2.5e7);
  EXPECT_EQ(Tokenizer::ParseFloat("1E-3"), 1e-3);
  EXPECT_TRUE(std::isinf(Tokenizer::ParseFloat("1e999")));
}

// A minus is lexed as its own symbol and x would end the number, so neither text can come from a
// float token and both abort; the first message shows the rejected text.
TEST(TokenizerTest, ParseFloatRefusesTextNoFloatTokenHas) {
  EXPECT_DEATH(Tokenizer::ParseFloat("-1.5"), "could not have been tokenized as a float: -1.5");
  EXPECT_DEATH(Tokenizer::ParseFloat("1.5x"), "could not have been tokenized as a float");
}

// Decoding appends to out, which starts as pre:. Octal escapes take up to three digits and keep
// the low byte: \777 is 511, giving 0xff, \400 is 256, giving 0, and \1234 is \123 then 4. \x
// takes up to two hex digits and gives a NUL byte with none; \X and unknown escapes decode as ?. A
// missing closing quote or a trailing backslash is tolerated.
TEST(TokenizerTest, ParseStringAppend) {
  struct {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"'a\\tb\\x41\\101\\''", "a\tbAA'"},
      {"\"abc", "abc"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\\\\\\?\\'\\\"\"", "\a\b\f\n\r\t\v\\?'\""},
      {"\"\\777\\400\\0\"", std::string("\xff\0\0", 3)},
      {"\"\\1234\"", "S4"},
      {"\"\\X41\"", "?41"},
      {"\"\\x\"", std::string("\0", 1)},
      {"\"\\x414\"", "A4"},
      {"\"\\q\"", "?"},
      {"\"a\\", "a\\"},
      {"'say \"hi\"'", "say \"hi\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "pre:";
    Tokenizer::ParseStringAppend(c.text, &out);
    EXPECT_EQ(out, "pre:" + c.decoded);
  }
  // Empty text has no opening quote, so it cannot be a string token and the call aborts.
  EXPECT_DEATH(
      {
        std::string out;
        Tokenizer::ParseStringAppend("", &out);
      },
      "could not have been tokenized as a string");
}

}  // namespace
