/*
 * Compares SHA-256 digests in hex with known values, then checks that hashing in pieces or from a
 * file agrees with hashing one string in memory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/hash.hpp"

namespace h = support::hash;

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(h::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(h::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the end marker and the 8-byte length, so
  // the padding spills into a second block.
  EXPECT_EQ(h::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(h::sha256_hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesAndFilesGiveTheSameDigest) {
  h::Sha256 inc;
  inc.update("abcdbcdecdefdefgefghfghighij");
  // An empty piece between two others must not change the digest.
  inc.update("");
  inc.update("hijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ(h::hex(inc.finish()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  auto dir = std::filesystem::path(testing::TempDir()) /
             ("montavo_hash_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string big(200'000, '\0');
  // As 31 is odd, the pattern runs through all 256 byte values before it repeats, including zero
  // and line breaks.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  std::ofstream(dir / "f", std::ios::binary) << big;
  auto digest = h::sha256_file_hex(dir / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, h::sha256_hex(big));

  auto missing = h::sha256_file_hex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  std::filesystem::remove_all(dir);
}
