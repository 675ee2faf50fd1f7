/*
 * Walks the built frontend folder on disk and checks each regular file against the asset table in
 * the program: found by path, decompressed, equal byte for byte. The folder must therefore be
 * built, and be the build the table was made from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/assets.hpp"

namespace {
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(AssetTable, EveryBuiltFileIsStoredAndDecompressesToItsBytes) {
  const std::filesystem::path dist = std::filesystem::path(MONTAVO_SOURCE_DIR) / "frontend/dist";
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + std::filesystem::relative(e.path(), dist).generic_string();
    const auto* entry = desktop::assets::find(path);
    ASSERT_NE(entry, nullptr) << path;
    // Stored data may exceed the original by at most 15 bytes, which leaves room for small files
    // that do not shrink.
    EXPECT_LT(entry->data.size(), entry->original_size + 16) << path;
    auto bytes = desktop::assets::decompress(*entry);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(*bytes, read_file(e.path())) << path;
  }
  // Every file was found above, so a larger table would hold entries with no file behind them.
  EXPECT_EQ(files, desktop::assets::table().size());
  EXPECT_NE(desktop::assets::find("/index.html"), nullptr);
}

TEST(AssetTable, LookupIsExact) {
  EXPECT_EQ(desktop::assets::find("index.html"), nullptr);
  EXPECT_EQ(desktop::assets::find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(desktop::assets::find("/index.html/"), nullptr);
  EXPECT_EQ(desktop::assets::find(""), nullptr);
}
