/*
 * Checks the text helpers against tables of literal inputs: system error texts, UTF-8 checking and
 * repair, trimming, case-blind comparison and placeholder filling. Bytes beyond ASCII are written
 * as hex escapes, so ill-formed input can stand beside well-formed text. The loops stream the
 * input into the failure message, which tells the failing row. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <tuple>

#include "support/text.hpp"

// The texts are compared literally, so a translated message under a locale such as de_DE.UTF-8
// fails here.
TEST(Text, ErrorTextsAreEnglishWhateverTheLocale) {
  EXPECT_EQ(support::errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(support::errno_text(EACCES), "Permission denied");
  EXPECT_EQ(support::errno_text(99999), "Unknown error 99999");
  EXPECT_EQ(support::error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory");
}

TEST(Text, Utf8CheckAndLossyDecoding) {
  const struct {
    const char* bytes;
    bool valid;
    // One mark, U+FFFD, is the three bytes EF BF BD. E2 82 is a good start cut short and gives one
    // mark; in ED A0 80 the second byte can't follow ED, so each of the three bytes gets its own.
    const char* lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"gr\xc3\xbc\xc3\x9f", true, "gr\xc3\xbc\xc3\x9f"},
      {"\xf0\x9f\x8e\xac", true, "\xf0\x9f\x8e\xac"},
      {"a\xffz", false, "a\xef\xbf\xbdz"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe2\x82", false, "\xef\xbf\xbd"},                              // cut short: one mark
      {"\xe2\x82x", false, "\xef\xbf\xbdx"},
      {"\xf4\x90\x80\x80", false,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::is_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(support::utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // The line separator row is split into two literals because a hex escape takes every hex digit
  // that follows: the "a" would join \xa8.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  Promo  ", "Promo"},
      {"\xc2\xa0Promo\xe3\x80\x80", "Promo"},  // no-break space, ideographic space
      {"\xe2\x80\xa8"
       "a b\xe2\x80\x89",
       "a b"},                                                     // line separator, thin space
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero width: not white
      {" \xff ", "\xff"},                                          // ill-formed bytes stay
      {"\xa0x", "\xa0x"},  // a lone continuation byte is no space
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(support::trim_white(text), trimmed) << text;
  const std::pair<const char*, const char*> ascii[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\t I: -23.0 LUFS \r\n", "I: -23.0 LUFS"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // machine texts: ASCII only
  };
  for (const auto& [text, trimmed] : ascii) EXPECT_EQ(support::trim_ascii(text), trimmed) << text;
  // The result is the byte length of the sequence at the start, whatever follows it; 0 stands for
  // a cut-short sequence and for empty text.
  EXPECT_EQ(support::utf8_sequence("\xe2\x82\xac!"), 3u);
  EXPECT_EQ(support::utf8_sequence("\xe2\x82"), 0u);
  EXPECT_EQ(support::utf8_sequence(""), 0u);
}

TEST(Text, AsciiCaseOnlyIsIgnored) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Content-Type", "content-type", true},
      {"TTF", "ttf", true},
      {"", "", true},
      {"host", "hosts", false},
      {"[", "{", false},                  // 0x5B and 0x7B differ by the case bit, not letters
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", false},  // É é: other bytes differ by the bit too
  };
  for (const auto& [a, b, equal] : cases)
    EXPECT_EQ(support::ascii_iequals(a, b), equal) << a << " " << b;
}

TEST(Text, FmtFillsPlaceholdersInOrder) {
  EXPECT_EQ(support::fmt("Couldn't write {}: {}", std::string("a.tmp"), "gone"),
            "Couldn't write a.tmp: gone");
  // A placeholder without an argument stays in the text.
  EXPECT_EQ(support::fmt("{} and {}", 1), "1 and {}");
  // Formatting bound to a decimal-comma locale would give 2,5.
  EXPECT_EQ(support::fmt("{}", 2.5), "2.5");
}
