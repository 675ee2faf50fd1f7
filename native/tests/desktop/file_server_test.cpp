#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/flood.hpp"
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

namespace {

// A raw client socket to the server, for requests curl would finish.
int connect_to(std::uint16_t port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

std::string request_for(const desktop::FileServer& server, const fs::path& file) {
  const std::string url = server.url_for(file);
  const std::string target = url.substr(url.find('/', std::string("http://").size()));
  return support::fmt("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, server.port());
}

}  // namespace

TEST_F(FileServerTest, LinkSwappedBetweenCheckAndOpenNeverServesTheHiddenFile) {
  const fs::path link = root / "link.mp4", swap = root / "link.swap";
  fs::create_symlink(root / "My Clips/clip #1.mp4", link);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (unsigned n = 0; !stop; ++n) {
      std::error_code ec;
      fs::remove(swap, ec);
      fs::create_symlink(n % 2 ? root / "My Clips/clip #1.mp4" : root / ".hidden/secret.mp4", swap,
                         ec);
      fs::rename(swap, link, ec);  // atomic: the link always exists
    }
  });
  const auto url = server->url_for(link);
  int served = 0, leaked = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    auto r = http(url, {"Range: bytes=0-5"});
    if (r.status == 206 && r.body == content.substr(0, 6)) ++served;
    if (r.body == "secret") ++leaked;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(served, 0);  // the visible file did come back while swapping
}

TEST_F(FileServerTest, OnlyRegularFilesAnd404WithoutWaiting) {
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root / "socket.mp4").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const fs::path& file : {root / "pipe.mp4", root / "socket.mp4", fs::path("/dev/zero")}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(http(server->url_for(file)).status, 404) << file;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << file;
  }
  ::close(sock);
}

TEST_F(FileServerTest, StopsAtOnceWithConnectionsOutstandingAndStartsAgain) {
  // A download far larger than the socket buffers, taken by a client that never
  // reads (the server blocks in send), a request that never ends, and a pipe.
  const fs::path big = root / "big.mp4";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 256u << 20);  // sparse
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
  std::vector<int> clients = {connect_to(server->port(), 4096), connect_to(server->port()),
                              connect_to(server->port())};
  send_text(clients[0], request_for(*server, big));
  send_text(clients[1], "GET /" + server->secret() + "/");
  send_text(clients[2], request_for(*server, root / "pipe.mp4"));
  // The server is in its sends once the first answer's bytes arrive.
  int waiting = 0;
  for (int i = 0; i < 2000 && waiting == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::ioctl(clients[0], FIONREAD, &waiting), 0);
  }
  ASSERT_GT(waiting, 0) << "the download never started";
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  for (int fd : clients) ::close(fd);

  auto scope = std::make_shared<desktop::Scope>();
  scope->allow(desktop::Pattern::glob("/**"));
  auto again = desktop::FileServer::start(scope, "montavo://localhost");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(http((*again)->url_for(root / "My Clips/clip #1.mp4")).body, content);
}

// Connections that have not sent a whole head wait on the server's one
// reading thread: none of them holds a thread of its own, and a request with
// the secret is answered meanwhile.
TEST_F(FileServerTest, UnfinishedHeadsHoldNoThreads) {
  const std::size_t threads_before = test_common::process_status(::getpid(), "Threads");
  std::vector<int> clients;
  std::set<std::uint16_t> ports;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(connect_to(server->port()));
    send_text(clients.back(), "GET /" + server->secret() + "/");
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ::getsockname(clients.back(), reinterpret_cast<sockaddr*>(&own), &len);
    ports.insert(ntohs(own.sin_port));
  }
  // Until the server has taken every connection and read what each sent.
  std::size_t read = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       read < ports.size() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    read = 0;
    for (const auto& s : test_common::tcp_sockets(server->port(), test_common::kEstablished))
      read += ports.count(s.peer_port) && s.queued == 0;
  }
  ASSERT_EQ(read, ports.size()) << "the server did not read every connection";
  const std::size_t threads = test_common::process_status(::getpid(), "Threads");
  EXPECT_LT(threads, threads_before + 16) << "for 200 unfinished heads";
  EXPECT_EQ(http(server->url_for(root / "My Clips/clip #1.mp4")).body, content);
  for (int fd : clients) ::close(fd);
}
