/*
 * Tests the string helpers: C-style escaping and unescaping, integer and hex text, splitting,
 * joining and replacing, and positional Substitute templates with their fatal errors. It also
 * tests number formatting and parsing, first under the C locale and then while DecimalCommaLocale
 * holds a locale whose radix is a comma, expecting the same dot-based text both times.
 * DecimalCommaLocale changes the process-wide LC_NUMERIC for its lifetime and restores C when
 * destroyed.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/stubs/substitute.h"
#include "tests/support/TempFolder.h"

namespace {

namespace wf = korvane::wyreform;

// Builds a string from the whole literal, embedded NULs included. N - 1 drops only the terminating
// NUL, so a three-byte literal stays three bytes where a char pointer would stop at the first NUL.
template <size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(Strutil, Escaping) {
  const std::string mixed = S("\x00" "a" "\xc3");
  EXPECT_EQ("\\000a\\303", wf::CEscape(mixed));
  EXPECT_EQ("\\000a\xc3", wf::Utf8SafeCEscape(mixed));
  EXPECT_EQ("\\x01\\x61", wf::CEscapeHex("\x01" "a"));
  EXPECT_EQ("\\001a", wf::CEscape("\x01" "a"));
  EXPECT_EQ("\\n\\r\\t\\\"\\'\\\\", wf::CEscape("\n\r\t\"'\\"));

  // Escaping one byte takes four characters plus the terminating NUL. A four-byte buffer therefore
  // fails with -1, and a five-byte one returns the length 4.
  char small[4];
  EXPECT_EQ(-1, wf::CEscapeToBuffer("\x01", 1, small, sizeof(small)));
  char fits[5];
  EXPECT_EQ(4, wf::CEscapeToBuffer("\x01", 1, fits, sizeof(fits)));
}

TEST(Strutil, Unescaping) {
  struct Case {
    const char* in;
    std::string out;
  };
  // Among the cases: an unknown escape and a trailing backslash are dropped, and an octal value
  // above one byte keeps only its low byte. A hex escape with no digits keeps the following letter
  // as it is.
  const Case cases[] = {
      {"\\x41", "A"},   {"\\x141", "A"},  {"\\101", "A"},   {"\\q", ""},
      {"ab\\", "ab"},   {"\\777", "\xff"}, {"\\xg", "g"},   {"\\n\\t\\?", "\n\t?"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, wf::UnescapeCEscapeString(c.in));
  }
  // In place, with text before the first escape.
  char buffer[] = "abc\\x41 z";
  // Source and destination are the same buffer. The nine input characters become six, which is the
  // returned length.
  EXPECT_EQ(6, wf::UnescapeCEscapeBuffer(buffer, buffer));
  EXPECT_STREQ("abcA z", buffer);
  // Every hex digit that follows is read; only the last two count.
  EXPECT_EQ("\xef", wf::UnescapeCEscapeString("\\x41def"));
}

TEST(Strutil, IntegersText) {
  // Sized for the longest 64-bit text, so it also serves the 32-bit and hex calls below. The
  // INT_MIN and LLONG_MIN cases check values whose magnitude has no positive counterpart.
  char buffer[wf::kFastInt64ToBufferSize];
  EXPECT_STREQ("-2147483648", wf::FastInt32ToBuffer(INT_MIN, buffer));
  EXPECT_STREQ("-5", wf::FastInt32ToBuffer(-5, buffer));
  EXPECT_STREQ("-9223372036854775808", wf::FastInt64ToBuffer(LLONG_MIN, buffer));
  EXPECT_EQ("18446744073709551615", wf::IntegerToString(18446744073709551615ULL));
  EXPECT_EQ("-1", wf::IntegerToString(-1L));
  EXPECT_EQ("0", wf::IntegerToString(0u));
  char* end = wf::LeftAlignedUInt64ToBuffer(4294967296ULL, buffer);
  EXPECT_STREQ("4294967296", buffer);
  // The returned pointer sits at the terminating NUL, ten digits past the start.
  EXPECT_EQ(buffer + 10, end);
  wf::LeftAlignedUInt64ToBuffer(1000000000000000007ULL, buffer);
  EXPECT_STREQ("1000000000000000007", buffer);
  wf::LeftAlignedInt32ToBuffer(INT_MIN, buffer);
  EXPECT_STREQ("-2147483648", buffer);
  EXPECT_STREQ("ff", wf::FastHexToBuffer(255, buffer));
  EXPECT_STREQ("000000ff", wf::FastHex32ToBuffer(255, buffer));
  EXPECT_STREQ("00000000000000ff", wf::FastHex64ToBuffer(255, buffer));

  // errno is cleared before each call so a stale value cannot decide the check. An out-of-range
  // number clamps to INT_MAX and sets ERANGE; a valid one leaves errno at 0.
  errno = 0;
  EXPECT_EQ(INT_MAX, wf::StrToInt32Clamped("99999999999", NULL, 10));
  EXPECT_EQ(ERANGE, errno);
  errno = 0;
  EXPECT_EQ(-42, wf::StrToInt32Clamped("-42", NULL, 10));
  EXPECT_EQ(0, errno);
}

TEST(Strutil, SplitJoinReplace) {
  std::vector<std::string> pieces;
  // Empty pieces are dropped, and the delimiter string is a set of single characters, not a
  // sequence.
  wf::SplitString(",a,,b,", ",", &pieces);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), pieces);
  pieces.clear();
  wf::SplitString(",a;,b;", ",;", &pieces);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), pieces);
  std::string joined = "stale";
  // JoinStrings replaces the output rather than appending, so the stale text is gone even for an
  // empty list.
  wf::JoinStrings({}, ", ", &joined);
  EXPECT_EQ("", joined);
  wf::JoinStrings({"a", "b", "c"}, ", ", &joined);
  EXPECT_EQ("a, b, c", joined);
  EXPECT_EQ("xbxb", wf::ReplaceSubstring("abab", "a", "x", true));
  EXPECT_EQ("xbab", wf::ReplaceSubstring("abab", "a", "x", false));
  EXPECT_EQ("abab", wf::ReplaceSubstring("abab", "", "x", true));
  std::string chars = "a.b-c";
  wf::ReplaceCharacters(&chars, ".-", '_');
  EXPECT_EQ("a_b_c", chars);
}

TEST(Strutil, Substitute) {
  EXPECT_EQ("a has b$", wf::strings::Substitute("$0 has $1$$", "a", "b"));
  EXPECT_EQ("no dollars", wf::strings::Substitute("no dollars"));
  // An argument's own text is not expanded again, so the $1 passed in comes out literally.
  EXPECT_EQ("x=-3 y=$1", wf::strings::Substitute("x=$0 y=$1", -3, "$1"));
}

TEST(StrutilDeathTest, BadTemplatesAreFatal) {
  EXPECT_DEATH(wf::strings::Substitute("$0 $2", "a", "b"),
               "strings::Substitute format string invalid: asked for \"\\$2\", but only 2 args "
               "were given.  Full format string was: \"\\$0 \\$2\".");
  EXPECT_DEATH(wf::strings::Substitute("$x"),
               "Invalid strings::Substitute\\(\\) format string: \"\\$x\".");
}

// --- Floating point, and the same text under a decimal-comma locale. ---

struct NumberTexts {
  std::string double_tenth, double_big, double_nan, float_tenth, one_and_half;
  double parsed;
  std::string parsed_rest;
};

// Collects every formatted and parsed value so the same checks can run under each locale.
// NoLocaleStrtod must read the dot and leave end at the first unparsed character.
NumberTexts FormatNumbers() {
  NumberTexts t;
  t.double_tenth = wf::DoubleToString(0.1);
  t.double_big = wf::DoubleToString(1e300);
  t.double_nan = wf::DoubleToString(std::nan(""));
  t.float_tenth = wf::FloatToString(0.1f);
  t.one_and_half = wf::DoubleToString(1.5);
  char* end = NULL;
  static const char kText[] = "1.5xyz";
  t.parsed = wf::NoLocaleStrtod(kText, &end);
  t.parsed_rest = end;
  return t;
}

void ExpectCanonical(const NumberTexts& t) {
  EXPECT_EQ("0.1", t.double_tenth);
  EXPECT_EQ("1e+300", t.double_big);
  EXPECT_EQ("nan", t.double_nan);
  EXPECT_EQ("0.1", t.float_tenth);
  EXPECT_EQ("1.5", t.one_and_half);
  EXPECT_EQ(1.5, t.parsed);
  EXPECT_EQ("xyz", t.parsed_rest);
}

// Switches LC_NUMERIC to a locale whose radix is a comma: an installed one
// when there is one, else one built from a three-line definition into a
// temporary folder with localedef.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (Switch(name)) return;
    }
    // With no installed comma locale, writes a definition, compiles it with localedef into the
    // folder and points LOCPATH there; a failure at any step leaves active_ false. system returns
    // -1 only when no shell ran, so a failing localedef shows up instead as Switch failing.
    const std::string definition = folder_.File("comma.def");
    FILE* f = fopen(definition.c_str(), "w");
    if (f == NULL) return;
    fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n",
          f);
    fclose(f);
    const std::string command =
        "localedef -c -i " + definition + " " + folder_.File("comma") + " >/dev/null 2>&1";
    if (system(command.c_str()) == -1) return;
    setenv("LOCPATH", folder_.Path().c_str(), 1);
    Switch("comma");
  }
  // Restores C numeric formatting and the default locale search path so later tests in the process
  // see neither change.
  ~DecimalCommaLocale() {
    setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  // setlocale can accept a name whose radix is still a dot, so the result is checked by formatting
  // 1.5. A locale that does not give 1,5 is undone.
  bool Switch(const char* name) {
    if (setlocale(LC_NUMERIC, name) == NULL) return false;
    char text[16];
    snprintf(text, sizeof(text), "%.1f", 1.5);
    active_ = std::string(text) == "1,5";
    if (!active_) setlocale(LC_NUMERIC, "C");
    return active_;
  }

  // Members are destroyed after the destructor body, so the locale is already back to C before the
  // folder goes away.
  TempFolder folder_;
  bool active_ = false;
};

TEST(StrutilLocale, NumbersReadTheSameUnderCAndUnderADecimalComma) {
  // Forces C first so a locale left by an earlier test cannot change the baseline.
  setlocale(LC_NUMERIC, "C");
  ExpectCanonical(FormatNumbers());

  DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale and no localedef to make one";
  ExpectCanonical(FormatNumbers());
  // The locale really is in force: the C library itself writes a comma.
  char text[16];
  snprintf(text, sizeof(text), "%.1f", 1.5);
  EXPECT_STREQ("1,5", text);
}

}  // namespace
