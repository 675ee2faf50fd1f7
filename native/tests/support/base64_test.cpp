/*
 * Pins down the Base64 encoder and its strict decoder: known pairs in both directions, round trips
 * over all byte values, and refusals compared by their exact message. Decoding returns either the
 * bytes or an error text, so success is asserted before the result is read.
 */
#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace b64 = support::base64;

TEST(Base64, RfcVectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(b64::encode(plain), coded);
    auto back = b64::decode(coded);
    ASSERT_TRUE(back) << coded << ": " << back.error();
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Dropping 0 to 3 bytes gives lengths 256 to 253, which leave remainders 1, 0, 2 and 1 when
  // divided by three. That covers both padded endings and the unpadded one.
  for (std::size_t cut = 0; cut < 4; ++cut) {
    std::string bytes = all.substr(cut);
    auto back = b64::decode(b64::encode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
  // The 24 bits split into 63, 63, 59 and 61, which reaches the alphabet's last character, "/".
  EXPECT_EQ(b64::encode("\xff\xfe\xfd"), "//79");
}

TEST(Base64, StrictDecodingRefusesWithTheFaultNamed) {
  // The rows also fix which fault wins. "Zm9v\n" has a bad length too, yet the byte is named,
  // while "Zg=" is refused for its length before its padding. In "Zh==" the h stands for 100001,
  // whose low four bits belong to no byte and must be zero.
  const std::pair<const char*, const char*> bad[] = {
      {"Zg", "invalid length 2"},  // padding is required
      {"Zm9vYg", "invalid length 6"},
      {"Zg=", "invalid length 3"},
      {"=", "invalid length 1"},
      {"Zm9v\n", "invalid byte 0x0A at offset 4"},  // no line breaks
      {" Zm9v", "invalid byte 0x20 at offset 0"},   // no white space
      {"Zm9v\xc3\xa4", "invalid byte 0xC3 at offset 4"},
      {"data:image/png;base64,iVBORw0K", "invalid character ':' at offset 4"},  // no prefix
      {"Zm9v-_8=", "invalid character '-' at offset 4"},  // not the URL alphabet
      {"Zg=a", "invalid padding at offset 2"},
      {"Zg==Zg==", "invalid padding at offset 2"},  // padding only at the very end
      {"Z===", "invalid padding at offset 1"},
      {"====", "invalid padding at offset 0"},
      {"Zm9vY===", "invalid padding at offset 5"},
      {"Zh==",
       "non-zero trailing bits at offset 1"},  // "QQ==" style: only zero bits may be left over
      {"Zm9=", "non-zero trailing bits at offset 2"},
      {"Zm9vZh==", "non-zero trailing bits at offset 5"},
  };
  for (auto [text, message] : bad) {
    auto r = b64::decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}
