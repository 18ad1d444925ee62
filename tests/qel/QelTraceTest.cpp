#include "Shared/QelBase/QelTrace.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(QelTrace, RecordsCarryLevelTextAndLocation) {
  TraceCapture capture;
  QelTrace(2, "src/x.cpp", "void X::Y()", 42, "value %d", 7);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].message, "value 7");
  EXPECT_EQ(records[0].file, "src/x.cpp");
  EXPECT_EQ(records[0].function, "Y");  // the layout shows it as %C::%M
  EXPECT_EQ(records[0].line, 42);
}

TEST(QelTrace, DropsEmptyTextsAndUnknownLevels) {
  TraceCapture capture;
  QelTrace(4, "f", "g", 1, "level four");
  QelTrace(-1, "f", "g", 1, "level minus one");
  QelTrace(1, "f", "g", 1, "%s", "");
  EXPECT_TRUE(capture.Records().empty());
}

// The cut counts the bytes formatted, before any is escaped.
TEST(QelTrace, CutsLongTextsAt4095Bytes) {
  TraceCapture capture;
  std::string longText(5000, 'x');
  QelTrace(0, "f", "g", 1, "%s", longText.c_str());
  QelTrace(0, "f", "g", 1, "%s", (std::string(4093, 'x') + "\n\x1B\n").c_str());
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, std::string(4095, 'x'));
  EXPECT_EQ(records[1].message, std::string(4093, 'x') + "\\x0A\\x1B");
}

// The text reaches the logger as the UTF-8 our code formats, whatever the
// process's locale (these tests run in the C locale); bytes of no UTF-8
// sequence, and the bytes of a control character, which would end the
// record's line or speak to the terminal that shows the log, are escaped.
TEST(QelTrace, TextReachesTheLogAsUtf8WithStrayBytesAndControlsEscaped) {
  struct Row {
    const char* name;
    const char* text;
    const char* logged;
  } rows[] = {
      {"latin-1 range", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3", "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.mp3"},
      {"cjk", "\xE6\x9D\xB1\xE4\xBA\xAC.mp3", "\xE6\x9D\xB1\xE4\xBA\xAC.mp3"},
      {"emoji", "\xF0\x9F\x8E\xB5 song", "\xF0\x9F\x8E\xB5 song"},
      {"latin-1 byte", "Bj\xF6rk.mp3", "Bj\\xF6rk.mp3"},
      {"cut sequence", "a\xE6\x9D.mp3", "a\\xE6\\x9D.mp3"},
      {"overlong slash", "a\xC0\xAF", "a\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"lone continuation", "\x80\xC3\xA9", "\\x80\xC3\xA9"},
      {"line feed", "a\nb.mp3", "a\\x0Ab.mp3"},
      {"carriage return", "a\r\nb", "a\\x0D\\x0Ab"},
      {"escape sequences", "\x1B]0;x\x07\x1B[2J.mp3", "\\x1B]0;x\\x07\\x1B[2J.mp3"},
      {"tab, which breaks no line", "a\tb", "a\tb"},
      {"delete", "a\x7F", "a\\x7F"},
      {"C1: U+0080, U+0085, U+009B (CSI), U+009F", "a\xC2\x80\xC2\x85z\xC2\x9B" "2J\xC2\x9F",
       "a\\xC2\\x80\\xC2\\x85z\\xC2\\x9B2J\\xC2\\x9F"},
      {"U+2028 and U+2029", "a\xE2\x80\xA8z\xE2\x80\xA9", "a\\xE2\\x80\\xA8z\\xE2\\x80\\xA9"},
      {"bidirectional controls: U+202A, U+202E, U+2066, U+2069",
       "\xE2\x80\xAA" "a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xE2\x81\xA9",
       "\\xE2\\x80\\xAAa\\xE2\\x80\\xAEb\\xE2\\x81\\xA6" "c\\xE2\\x81\\xA9"},
      {"their neighbours", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~",
       "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~"},
      {"a lead cut by a line feed", "\xC3\n", "\\xC3\\x0A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TraceCapture capture;
    QelTrace(1, "f", "g", 1, "File <%s>", row.text);
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, std::string("File <") + row.logged + ">");
  }
}

// A format's closing line break ends the record, as the log's own line end;
// any other, an argument's last one too, is written as the others are.
TEST(QelTrace, AFormatsClosingLineBreakIsTheRecordsEnd) {
  TraceCapture capture;
  QelTrace(0, "f", "g", 1, "ERROR: allocating flac decoder\n");
  QelTrace(0, "f", "g", 1, "\nFile <%s>\n", "a\n");
  QelTrace(0, "f", "g", 1, "File <%s>", "a\n");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "ERROR: allocating flac decoder");
  EXPECT_EQ(records[1].message, "\\x0AFile <a\\x0A>");
  EXPECT_EQ(records[2].message, "File <a\\x0A>");
}

TEST(QelTrace, CutDropsTheSequenceItSplits) {
  for (size_t ascii : {4093u, 4094u}) {
    SCOPED_TRACE(ascii);
    TraceCapture capture;
    std::string text = std::string(ascii, 'x') + "\xE6\x9D\xB1";
    QelTrace(0, "f", "g", 1, "%s", text.c_str());
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, std::string(ascii, 'x'));
  }
}

// Its arguments are escaped as any record's text is.
TEST(QelTrace, WideFormatIsNarrowedToSevenBits) {
  TraceCapture capture;
  TraceWriteWide(1, "f", "g", 1, L"caf\u00e9\tend");
  TraceWriteWide(1, "f", "g", 1, L"name <%s>\x7f", "a\nb");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "cafi end");
  EXPECT_EQ(records[1].message, "name <a\\x0Ab>\\x7F");
}
