#include <gtest/gtest.h>

#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "desktop/file_server.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;

namespace {

struct Response {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

Response http(const std::string& url, std::vector<std::string> headers = {}, bool head = false) {
  Response r;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_NOBODY, head ? 1L : 0L);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, n);
        return n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* d, size_t, size_t n, void* u) {
        std::string line(d, n);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
          while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
          (*static_cast<std::map<std::string, std::string>*>(u))[name] = value;
        }
        return n;
      });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << url;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("montavo-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / ".hidden");
    fs::create_directories(root / "My Clips");
    content.resize(300000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(root / "My Clips/clip #1.mp4", std::ios::binary) << content;
    std::ofstream(root / ".hidden/secret.mp4") << "secret";
    auto scope = std::make_shared<desktop::Scope>();
    scope->allow(desktop::Pattern::glob("/**"));
    auto s = desktop::FileServer::start(scope, "montavo://localhost");
    ASSERT_TRUE(s.ok()) << s.error();
    server = std::move(s).value();
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  std::string content;
  std::unique_ptr<desktop::FileServer> server;
};

}  // namespace

TEST_F(FileServerTest, ServesWholeFilesAndRanges) {
  const auto url = server->url_for(root / "My Clips/clip #1.mp4");
  auto whole = http(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");

  auto part = http(url, {"Range: bytes=1000-1999"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(1000, 1000));
  EXPECT_EQ(part.headers["content-range"], support::fmt("bytes 1000-1999/{}", content.size()));

  auto tail = http(url, {"Range: bytes=-10"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, content.substr(content.size() - 10));

  auto beyond = http(url, {"Range: bytes=999999-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.headers["content-range"], support::fmt("bytes */{}", content.size()));

  auto head = http(url, {}, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(content.size()));
}

TEST_F(FileServerTest, RefusesWithoutSecretWrongHostHiddenAndMissing) {
  const std::string base = support::fmt("http://127.0.0.1:{}/", server->port());
  const std::string file = desktop::percent_encode((root / "My Clips/clip #1.mp4").string());
  EXPECT_EQ(http(base + file).status, 403);
  EXPECT_EQ(http(base + std::string(server->secret().size(), '0') + "/" + file).status, 403);
  EXPECT_EQ(http(server->url_for(root / "My Clips/clip #1.mp4"), {"Host: evil.example:80"}).status,
            403);
  EXPECT_EQ(http(server->url_for(root / ".hidden/secret.mp4")).status, 403);
  EXPECT_EQ(http(server->url_for(root / "My Clips/../.hidden/secret.mp4")).status, 403);
  EXPECT_EQ(http(server->url_for(root / "missing.mp4")).status, 404);
  EXPECT_EQ(http(server->url_for(root / "My Clips")).status, 404);  // folders are not files
  EXPECT_EQ(http(base + server->secret() + "/relative%2Fpath").status, 403);
}

TEST_F(FileServerTest, CorsOnlyForTheAppOrigin) {
  const auto url = server->url_for(root / "My Clips/clip #1.mp4");
  auto own = http(url, {"Origin: montavo://localhost", "Range: bytes=0-0"});
  EXPECT_EQ(own.headers["access-control-allow-origin"], "montavo://localhost");
  auto other = http(url, {"Origin: https://evil.example", "Range: bytes=0-0"});
  EXPECT_EQ(other.status, 206);
  EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
}
