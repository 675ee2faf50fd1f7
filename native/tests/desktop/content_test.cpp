/*
 * Checks how a request becomes a response: the content type from the path, the stored asset or the
 * fallback page, the byte range to send, and the coding of file paths in URLs. Most tests run a
 * table of cases through one function and print the input on failure. The asset cases also need
 * the real table, with a page and at least one script in it.
 */
#include <gtest/gtest.h>

#include "desktop/content.hpp"
#include "desktop/file_server.hpp"

TEST(ContentType, ByExtensionIgnoringCase) {
  // Only a dot inside the last path segment, and not at its start, begins an extension: "/a.b/c"
  // and "/a/.hidden" both get the generic type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/index-1a2b3c4d.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/a/Clip.MP4", "video/mp4"},
      {"/a/b.mov", "video/quicktime"},
      {"/a/b.webm", "video/webm"},
      {"/a/b.m4a", "audio/mp4"},
      {"/a/b.mp3", "audio/mpeg"},
      {"/a/b.wav", "audio/wav"},
      {"/a/b.woff2", "font/woff2"},
      {"/a/b.woff", "font/woff"},
      {"/a/b.ttf", "font/ttf"},
      {"/a/b.JPG", "image/jpeg"},
      {"/a/b.png", "image/png"},
      {"/a/b.webp", "image/webp"},
      {"/a/noext", "application/octet-stream"},
      {"/a/.hidden", "application/octet-stream"},
      {"/a.b/c", "application/octet-stream"},
      {"/a/b.xyz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(desktop::content_type(path), type) << path;
}

TEST(AppScheme, FallsBackToThePage) {
  const auto index = desktop::assets::find("/index.html");
  ASSERT_NE(index, nullptr);
  // Pick any stored script or style sheet to check exact hits.
  std::string some_asset;
  for (const auto& e : desktop::assets::table())
    if (e.path.starts_with("/assets/") && e.path.ends_with(".js")) some_asset = std::string(e.path);
  // With an empty name, the exact-hit case below would only repeat the empty request, which gets
  // the page.
  ASSERT_FALSE(some_asset.empty());
  struct Case {
    std::string request, served, type;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},        // with ".html"
      {"/projects/42", "/index.html", "text/html"},  // unknown: the page
      {"/assets/missing.js", "/index.html", "text/html"},
      {some_asset, some_asset, "text/javascript"},
      {"index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto a = desktop::resolve_asset(c.request);
    ASSERT_TRUE(a.has_value()) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
    EXPECT_EQ(a->content_type, c.type) << c.request;
  }
}

TEST(RangeHeader, Parsing) {
  using desktop::parse_range;
  struct Case {
    const char* header;
    std::uint64_t size;
    int kind;  // 0 whole file, 1 range, 2 unsatisfiable
    std::uint64_t first, last;
  };
  // With 1000 bytes, "-100" means the last 100, so 900 to 999; ends past the file are cut to 999.
  // A start at 1000 is already past the last byte, and an empty file can satisfy no range.
  // Malformed, reversed or multiple ranges count as no range at all.
  const Case cases[] = {
      {"bytes=0-99", 1000, 1, 0, 99},
      {"bytes=100-", 1000, 1, 100, 999},
      {"bytes=-100", 1000, 1, 900, 999},
      {"bytes=-5000", 1000, 1, 0, 999},
      {"bytes=500-5000", 1000, 1, 500, 999},
      {"bytes=999-999", 1000, 1, 999, 999},
      {"Bytes= 0 - 1 ", 1000, 1, 0, 1},
      {"bytes=1000-", 1000, 2, 0, 0},
      {"bytes=2000-3000", 1000, 2, 0, 0},
      {"bytes=-0", 1000, 2, 0, 0},
      {"bytes=0-", 0, 2, 0, 0},
      {"bytes=5-1", 1000, 0, 0, 0},
      {"bytes=0-1,5-6", 1000, 0, 0, 0},
      {"items=0-1", 1000, 0, 0, 0},
      {"bytes=a-b", 1000, 0, 0, 0},
      {"bytes=-", 1000, 0, 0, 0},
      {"bytes=+1-2", 1000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, c.size);
    // No value means the header is ignored; first above last marks a range that cannot be met. The
    // zeros in the table's other rows are never compared.
    int kind = !r ? 0 : r->first > r->last ? 2 : 1;
    EXPECT_EQ(kind, c.kind) << c.header;
    if (kind == 1) {
      EXPECT_EQ(r->first, c.first) << c.header;
      EXPECT_EQ(r->last, c.last) << c.header;
    }
  }
}

TEST(PercentCoding, RoundTripsAndRefusesBadEscapes) {
  const std::string path = "/home/u/My Clips/été #1%?.mp4";
  auto enc = desktop::percent_encode(path);
  // The slash is escaped too, so a whole path fits in one URL segment.
  EXPECT_EQ(enc.find('/'), std::string::npos);
  EXPECT_EQ(desktop::percent_decode(enc), path);
  EXPECT_FALSE(desktop::percent_decode("%2").has_value());
  EXPECT_FALSE(desktop::percent_decode("%zz").has_value());
  // A decoded NUL would end the path early in C calls.
  EXPECT_FALSE(desktop::percent_decode("a%00b").has_value());
  // Number parsers such as strtol accept a sign, but an escape needs two hex digits.
  EXPECT_FALSE(desktop::percent_decode("a%-1b").has_value());
  EXPECT_FALSE(desktop::percent_decode("%+1").has_value());
}
