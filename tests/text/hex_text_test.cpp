#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uhflink.h"

namespace {

TEST(CharToCString, WritesUpperCaseDigitsAndNoTerminator) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
  char text[8];
  std::fill(std::begin(text), std::end(text), '#');
  UhfCharToCString(bytes, text, 3);
  EXPECT_EQ(std::string(text, 7), "00AB7F#");
}

TEST(CharToCString, NothingForZeroOrNegativeCounts) {
  const unsigned char bytes[] = {0x12};
  char text[2] = {'#', '#'};
  UhfCharToCString(bytes, text, 0);
  UhfCharToCString(bytes, text, -5);
  EXPECT_EQ(text[0], '#');
}

struct ParseCase {
  const char* text;
  int charCount;
  int result;
  std::vector<unsigned char> bytes;
};

class CStringToChar : public testing::TestWithParam<ParseCase> {};

TEST_P(CStringToChar, ConvertsExactlyCharCountCharacters) {
  const ParseCase& c = GetParam();
  std::vector<unsigned char> out(8, 0xEE);
  EXPECT_EQ(UhfCStringToChar(c.text, out.data(), c.charCount), c.result);
  std::vector<unsigned char> expected = c.bytes;
  expected.resize(8, 0xEE);  // nothing written past the result
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CStringToChar,
    testing::Values(ParseCase{"0aF", 3, 1, {0x0A}},  // odd last character ignored
                    ParseCase{"G1", 2, 1, {0x01}},   // non-digits count as 0
                    ParseCase{"1G", 2, 1, {0x10}}, ParseCase{"", 0, 0, {}},
                    ParseCase{"A", 1, 0, {}},
                    ParseCase{"ab\0cd", 5, 2, {0xAB, 0x0C}},  // a NUL does not end the text
                    ParseCase{"\x80"
                              "1 2",
                              4,
                              2,
                              {0x01, 0x02}},
                    ParseCase{"zz", -3, 0, {}},  // negative counts: nothing, and 0
                    ParseCase{"zz", -5, 0, {}}));

TEST(HexText, MissingBuffersConvertNothing) {
  unsigned char out[2] = {0xEE, 0xEE};
  EXPECT_EQ(UhfCStringToChar(nullptr, out, 4), 0);
  EXPECT_EQ(UhfCStringToChar("ABCD", nullptr, 4), 0);
  EXPECT_EQ(out[0], 0xEE);
  char text[2] = {'x', 'x'};
  UhfCharToCString(nullptr, text, 1);
  EXPECT_EQ(text[0], 'x');
  UhfCharToCString(out, nullptr, 1);  // must not crash
  EXPECT_EQ(LockGenCode(1, 1, 1, 1, 1, nullptr), nullptr);
}

TEST(HexText, LongInputRoundTripsWithoutALengthLimit) {
  std::vector<unsigned char> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 7);
  std::string text(2000, '\0');
  UhfCharToCString(bytes.data(), text.data(), int(bytes.size()));
  std::vector<unsigned char> back(1000);
  EXPECT_EQ(UhfCStringToChar(text.c_str(), back.data(), 2000), 1000);
  EXPECT_EQ(back, bytes);
}

}  // namespace
