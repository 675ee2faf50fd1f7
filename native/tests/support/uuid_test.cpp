/*
 * Checks parsing, printing and generation of UUIDs. Accepted spellings must all give the same 16
 * bytes, near misses must be refused, and generated ids must match the version 4 pattern and pass
 * the parser's own check.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/uuid.hpp"

namespace u = support::uuid;

TEST(Uuid, AcceptsTheFourFormsInEitherCase) {
  // The bytes stand in the order of the text, with no swapping: 67e55044 gives 67 e5 50 44.
  const u::Bytes expected = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                             0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10B1-426F-9247-BB680E5FE0C8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* f : forms) {
    auto parsed = u::parse(f);
    ASSERT_TRUE(parsed) << f;
    EXPECT_EQ(*parsed, expected) << f;
  }
  // Whatever form was parsed, the printed one is lower case with hyphens.
  EXPECT_EQ(u::to_string(expected), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_TRUE(u::is_uuid("00000000-0000-0000-0000-000000000000"));  // nil, any version
}

TEST(Uuid, RefusesEverythingElse) {
  // Length alone doesn't decide: the row ending in a hyphen has the right 36 characters, and round
  // brackets give 38 just as braces do. The urn:uuid: prefix must be lower case, though the hex
  // digits may be either.
  const char* bad[] = {
      "",
      "not-a-uuid",
      "67e55044-10b1-426f-9247-bb680e5fe0c",    // 35
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",  // 37
      "67e55044-10b1-426f-9247-bb680e5fe0cg",   // not hex
      "67e5504410b1-426f-9247-bb680e5fe0c8-",   // hyphens in the wrong places
      "67e55044+10b1-426f-9247-bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",  // unclosed brace
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "{67e5504410b1426f9247bb680e5fe0c8}",  // braces need hyphens
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "../../../../etc/passwd/../../../../../x",
  };
  for (const char* b : bad) EXPECT_FALSE(u::is_uuid(b)) << b;
}

TEST(Uuid, GeneratedIdsAreRandomVersion4InLowerCase) {
  // The 4 opening the third group is the version. The fourth group opens with 8, 9, a or b because
  // the variant sets its top two bits to 10.
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = u::new_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_TRUE(u::is_uuid(id));
    seen.insert(id);
  }
  // A repeated id would leave the set smaller than 200.
  EXPECT_EQ(seen.size(), 200u);
}
