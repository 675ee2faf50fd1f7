// The speech-model catalogue, status and download, against a loopback server.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/captions.hpp"
#include "commands/headless.hpp"
#include "common/fixture.hpp"
#include "common/http_server.hpp"
#include "support/hash.hpp"

namespace {

namespace fs = std::filesystem;
namespace cap = commands::captions;
using namespace std::chrono_literals;
using test_common::BodyPiece;
using test_common::HttpAnswer;
using test_common::HttpServer;
using test_common::read_file;
using test_common::TempDir;

// One event as the app sent it, with its JSON payload already parsed.
struct Event {
  std::string name;
  cap::DownloadProgress progress;
};

// A headless app in a temporary data folder that records its events.
struct App {
  // The order of these members matters: `handle` comes last because its options read `tmp` and its
  // callback uses `mutex` and `events`, so they must be built before it and destroyed after it.
  TempDir tmp;
  std::mutex mutex;
  std::vector<Event> events;
  commands::HeadlessApp handle{
      {.data_dir = tmp.path() / "data",
       .resource_dir = std::nullopt,
       .on_event = [this](std::string_view name, const std::string& p) {
         // Parsing needs no lock. A payload that does not parse is still recorded, with default
         // progress, so the event count stays right and the checks on its fields can show the
         // problem.
         auto progress = support::json::read_text<cap::DownloadProgress>(p);
         std::lock_guard lock(mutex);
         events.push_back({std::string(name), progress ? *progress : cap::DownloadProgress{}});
       }}};
  // Where the code under test is expected to keep its files. The fixture does not create it, so
  // tests can check whether a call did.
  fs::path models() const { return tmp.path() / "data" / "models"; }
  // Returns a copy taken under the lock, so a test can walk it while events may still arrive from
  // another thread.
  std::vector<Event> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// A catalogue whose "standard" row is served by `server` and has `body`'s digest.
std::vector<cap::SpeechModelSpec> rows_for(const HttpServer& server, const std::string& body,
                                           const std::string& path = "/ggml-base.en-q5_1.bin") {
  // The catalogue size is a fixed 5000, unlike the bodies served, so a test can tell whether a
  // total came from the catalogue or from the response. Passing a different `body` than the server
  // sends makes the digest check fail on purpose.
  return {{"standard", "ggml-base.en-q5_1.bin", server.origin() + path,
           support::hash::sha256_hex(body), 5000}};
}

// A plain successful answer; tests change its status, length or streaming afterwards.
HttpAnswer file_answer(std::string body) {
  HttpAnswer a;
  a.body = std::move(body);
  a.content_type = "application/octet-stream";
  return a;
}

// 3000 + 11 = 3011 bytes, which differs from the 5000 in `rows_for`.
const std::string body_text = std::string(3000, 'm') + "model bytes";

TEST(SpeechModels, CatalogueRowsAndExactLookup) {
  const auto& rows = cap::catalogue();
  // The rows are indexed below, so a wrong count has to stop the test here.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "standard");
  EXPECT_EQ(rows[0].file, "ggml-base.en-q5_1.bin");
  EXPECT_EQ(rows[0].bytes, 59'721'011u);
  EXPECT_EQ(rows[1].id, "accurate");
  EXPECT_EQ(rows[1].file, "ggml-small.en-q5_1.bin");
  EXPECT_EQ(rows[1].bytes, 190'098'681u);
  for (const auto& row : rows) {
    EXPECT_TRUE(row.url.starts_with("https://")) << row.url;
    // The name saved on disk must match the last part of the URL.
    EXPECT_TRUE(row.url.ends_with("/" + row.file)) << row.url;
    // A SHA-256 digest is 32 bytes, so 64 hex digits, and the next check allows lower case only.
    EXPECT_EQ(row.sha256.size(), 64u);
    EXPECT_EQ(row.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Compares addresses: the lookup returns a pointer into the catalogue itself, not to a copy.
  EXPECT_EQ(cap::find_model("accurate"), &rows[1]);
  // Lookup neither folds case nor trims blanks nor matches part of a name; a miss gives null.
  for (const char* id : {"Standard", "", "standard ", "base"})
    EXPECT_EQ(cap::find_model(id), nullptr);
}

TEST(SpeechModels, StatusLooksOnlyForARegularFile) {
  App app;
  auto absent = cap::caption_model_status(app.handle, "standard");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(support::json::write(*absent),
            R"({"model":"standard","downloaded":false,"bytes":59721011})");
  // Asking for the status is read-only, even when the folder is absent.
  EXPECT_FALSE(fs::exists(app.models())) << "the status never creates the folder";

  fs::create_directories(app.models() / "ggml-small.en-q5_1.bin");  // a folder does not count
  // A leftover of an unfinished download must not count as the model.
  test_common::write_file(app.models() / "ggml-base.en-q5_1.bin.part", "partial");
  EXPECT_FALSE(cap::caption_model_status(app.handle, "accurate")->downloaded);
  EXPECT_FALSE(cap::caption_model_status(app.handle, "standard")->downloaded);
  // Ten bytes are enough to count as downloaded: the status checks neither size nor digest, so the
  // download has to verify the file before it gets this name.
  test_common::write_file(app.models() / "ggml-base.en-q5_1.bin", "short file");
  auto present = cap::caption_model_status(app.handle, "standard");
  EXPECT_TRUE(present->downloaded);
  EXPECT_EQ(present->bytes, 59'721'011u) << "the catalogue size, not the file's";

  for (const char* id : {"Standard", ""}) {
    auto unknown = cap::caption_model_status(app.handle, id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), support::fmt("Unknown speech model: {}", id));
  }
}

TEST(SpeechModels, NoDataFolderIsReported) {
  // Overriding the folder lookup makes it fail whatever `data_dir` says, so the path given below
  // plays no part.
  struct NoData : commands::HeadlessApp {
    NoData() : HeadlessApp({.data_dir = fs::path("/unused")}) {}
    support::Result<fs::path> app_data_dir() const override { return support::error("no home"); }
  } app;
  auto status = cap::caption_model_status(app, "standard");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No app data folder: no home");
  // No rows are passed, so no loopback server stands behind this call; the folder failure has to
  // end it.
  auto download = cap::download_caption_model(app, "standard");
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error(), "No app data folder: no home");
}

TEST(ModelDownload, UnknownIdsTouchNeitherFolderNorNetwork) {
  App app;
  // This server would answer with a good body, so a request made by mistake would be recorded
  // rather than lost in a connection error.
  HttpServer server([](const auto&) { return file_answer(body_text); });
  auto rows = rows_for(server, body_text);
  for (const char* id : {"Standard", ""}) {
    auto r = cap::download_caption_model(app.handle, id, {.rows = &rows});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), support::fmt("Unknown speech model: {}", id));
  }
  EXPECT_FALSE(fs::exists(app.models()));
  EXPECT_TRUE(server.requests().empty());
}

TEST(ModelDownload, PresentModelNeedsNoRequestAndNoEvent) {
  App app;
  HttpServer server([](const auto&) { return file_answer(body_text); });
  auto rows = rows_for(server, body_text);
  fs::create_directories(app.models());
  // The content does not match the row's digest, yet the call succeeds and leaves it alone: a file
  // under the final name is taken as it is and not hashed again.
  test_common::write_file(app.models() / "ggml-base.en-q5_1.bin", "already here");
  ASSERT_TRUE(cap::download_caption_model(app.handle, "standard", {.rows = &rows}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(app.seen().empty());
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin"), "already here");
}

TEST(ModelDownload, FastBodyGivesTheFirstAndTheFinalEvent) {
  App app;
  HttpServer server([](const auto&) { return file_answer(body_text); });
  auto rows = rows_for(server, body_text);
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin"), body_text);
  EXPECT_FALSE(fs::exists(app.models() / "ggml-base.en-q5_1.bin.part"));
  auto events = app.seen();
  // The first chunk reports at once and the end of the body reports again. The small body arrives
  // whole in that first chunk, so both events carry 3011 bytes received.
  ASSERT_EQ(events.size(), 2u);
  for (const Event& e : events) {
    EXPECT_EQ(e.name, "caption-model-progress");
    EXPECT_EQ(e.progress.model, "standard");
    EXPECT_EQ(e.progress.received, body_text.size());
    // The response's Content-Length wins over the catalogue's 5000.
    EXPECT_EQ(e.progress.total, body_text.size()) << "the declared length";
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/ggml-base.en-q5_1.bin");
  EXPECT_EQ(requests[0].headers["user-agent"], "Montavo/" MONTAVO_VERSION " (linux)");
  // Neither header may appear: the download asks for the whole file and never resumes or
  // revalidates.
  EXPECT_EQ(requests[0].headers.count("range"), 0u);
  EXPECT_EQ(requests[0].headers.count("if-modified-since"), 0u);
}

TEST(ModelDownload, WithoutLengthTheCatalogueSizeIsTheTotalAndEventsAreSpaced) {
  App app;
  // 12 pieces 60 ms apart, no Content-Length.
  std::string body;
  // Each piece has its own letter, so a lost, repeated or swapped piece shows in the final
  // comparison. The string outlives the server, whose callbacks refer to it.
  for (int i = 0; i < 12; ++i) body += std::string(100, static_cast<char>('a' + i));
  HttpServer server([&](const auto&) {
    HttpAnswer a = file_answer("");
    a.send_length = false;
    // The counter sits behind a shared pointer so that copies of the callback advance the same
    // one, and each answer starts again at 0.
    auto next = std::make_shared<int>(0);
    a.more = [next, &body]() -> std::optional<BodyPiece> {
      // No value ends the body; with no length declared, this is the only end the client sees.
      if (*next == 12) return std::nullopt;
      int i = (*next)++;
      return BodyPiece{body.substr(static_cast<std::size_t>(i) * 100, 100), 60ms};
    };
    return a;
  });
  auto rows = rows_for(server, body);
  // The spacing is cut to 200 ms so that a body of about 720 ms shows the throttling. With pieces
  // every 60 ms, the next event falls due after four more, 240 ms later.
  auto r = cap::download_caption_model(app.handle, "standard",
                                       {.progress_spacing = 200ms, .rows = &rows});
  ASSERT_TRUE(r) << r.error();
  auto events = app.seen();
  // The first chunk, about every fourth after it, and the final one.
  ASSERT_GE(events.size(), 3u);
  // Ideally pieces 1, 5, 9 and the last give an event. The bounds of 3 and 6 leave room for uneven
  // timing, yet fail if all 12 pieces report.
  EXPECT_LE(events.size(), 6u);
  EXPECT_EQ(events.front().progress.received, 100u);
  EXPECT_EQ(events.back().progress.received, body.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // With no declared length, the total falls back to the catalogue size, although only 1200
    // bytes arrive.
    EXPECT_EQ(events[i].progress.total, 5000u);
    if (i > 0) {
      EXPECT_GE(events[i].progress.received, events[i - 1].progress.received);
    }
  }
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin"), body);
}

TEST(ModelDownload, StallEndsTheDownloadAndRemovesThePart) {
  App app;
  HttpServer server([](const auto&) {
    HttpAnswer a = file_answer("first bytes");
    // Announcing 5000 bytes but sending 11 keeps the client waiting for the rest.
    a.announced_length = 5000;
    auto sent = std::make_shared<bool>(false);
    a.more = [sent]() -> std::optional<BodyPiece> {
      if (*sent) return std::nullopt;
      *sent = true;
      // The delay comes before the piece, so the client sees 10 s of silence after the first
      // bytes.
      return BodyPiece{"too late", 10s};
    };
    return a;
  });
  // The digest does not matter here, as the body never completes.
  auto rows = rows_for(server, "whatever");
  auto started = std::chrono::steady_clock::now();
  auto r =
      cap::download_caption_model(app.handle, "standard", {.stall_limit = 400ms, .rows = &rows});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The speech model download stalled. Check the connection and try again.");
  // Well below the server's 10 s pause, so the stall limit must have ended the call, not the late
  // piece.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(fs::exists(app.models() / "ggml-base.en-q5_1.bin.part"));
  EXPECT_FALSE(fs::exists(app.models() / "ggml-base.en-q5_1.bin"));
}

TEST(ModelDownload, DamagedBodyStillSendsTheFinalEvent) {
  App app;
  HttpServer server([](const auto&) { return file_answer(body_text); });
  // The row expects the digest of other bytes, so a complete transfer still fails verification.
  auto rows = rows_for(server, "other bytes");
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The speech model download was damaged. Try again.");
  auto events = app.seen();
  ASSERT_FALSE(events.empty());
  // The final event marks the end of the transfer, not success: it is sent even when the digest is
  // wrong. A listener must wait for the call's own result.
  EXPECT_EQ(events.back().progress.received, body_text.size());
  EXPECT_FALSE(fs::exists(app.models() / "ggml-base.en-q5_1.bin.part"));
  EXPECT_FALSE(cap::caption_model_status(app.handle, "standard")->downloaded);
}

TEST(ModelDownload, TransferFailuresRemoveEvenAStalePart) {
  struct Case {
    const char* name;
    HttpAnswer answer;
    std::string origin;  // empty: the server's
    // Text that must occur somewhere in the error message, whose fixed opening is checked
    // separately.
    const char* contains;
  };
  HttpAnswer missing = file_answer("gone");
  missing.status = 404;
  missing.reason = "Not Found";
  HttpAnswer cut = file_answer("half");
  // Four bytes are sent of the 1000 announced, so the connection ends in the middle of the body.
  cut.announced_length = 1000;
  std::vector<Case> cases{
      {"404", missing, "", "404"},
      {"connection cut short", cut, "", ""},
      {"nothing listens", file_answer(""), HttpServer::dead_origin(), ""},
  };
  for (const Case& c : cases) {
    App app;
    HttpServer server([&](const auto&) { return c.answer; });
    auto rows = rows_for(server, "x");
    // Only the URL is replaced; the server still runs but is not the one called.
    if (!c.origin.empty()) rows[0].url = c.origin + "/ggml-base.en-q5_1.bin";
    fs::create_directories(app.models());
    // Put there before the call, so its absence afterwards shows that failure removes the part
    // file even when this call received no body to write, as when nothing listens.
    test_common::write_file(app.models() / "ggml-base.en-q5_1.bin.part", "stale");
    auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("Could not download the speech model: ")) << r.error();
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(app.models() / "ggml-base.en-q5_1.bin.part")) << c.name;
    EXPECT_FALSE(fs::exists(app.models() / "ggml-base.en-q5_1.bin")) << c.name;
  }
}

TEST(ModelDownload, StalePartIsRewrittenFromItsFirstByte) {
  App app;
  HttpServer server([](const auto&) { return file_answer(body_text); });
  auto rows = rows_for(server, body_text);
  fs::create_directories(app.models());
  // The old part is longer than the 3011-byte body. Appending to it, or overwriting without
  // truncating, would leave stray bytes and fail the digest.
  test_common::write_file(app.models() / "ggml-base.en-q5_1.bin.part", std::string(9000, 's'));
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin"), body_text);
}

TEST(ModelDownload, FailedRenameKeepsTheVerifiedPart) {
  App app;
  HttpServer server([](const auto&) { return file_answer(body_text); });
  auto rows = rows_for(server, body_text);
  // A non-empty folder where the model file should go.
  fs::create_directories(app.models() / "ggml-base.en-q5_1.bin" / "inside");
  // A file cannot be renamed over a non-empty folder, so the last step fails after the transfer
  // and digest check have passed. The folder does not count as a present model either, or the call
  // would return early.
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not save the speech model: ")) << r.error();
  // Unlike a failed transfer or a wrong digest, this failure keeps the part file, whose bytes are
  // complete and verified.
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin.part"), body_text);
}

TEST(ModelDownload, FolderThatCannotBeMadeIsReported) {
  App app;
  fs::create_directories(app.tmp.path() / "data");
  // A regular file at the folder's path makes creating the folder fail.
  test_common::write_file(app.models(), "a file where the folder goes");
  HttpServer server([](const auto&) { return file_answer(body_text); });
  auto rows = rows_for(server, body_text);
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not create " + app.models().string() + ": "))
      << r.error();
  // The folder is made before the network is used, so a disk problem costs no transfer.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ModelDownload, RedirectsAreFollowed) {
  App app;
  HttpServer server([](const test_common::HttpRequest& req) {
    // Only the catalogue's path redirects; every other target gets the body, so following the
    // redirect once is enough.
    if (req.target == "/ggml-base.en-q5_1.bin") {
      HttpAnswer a = file_answer("");
      a.status = 302;
      a.reason = "Found";
      // The location has no host, so the client must resolve it against the server it asked.
      a.headers = {{"Location", "/files/real.bin"}};
      return a;
    }
    return file_answer(body_text);
  });
  auto rows = rows_for(server, body_text);
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(server.requests().size(), 2u);
  // Two requests in this order prove that the body came through the redirect, while the file keeps
  // the catalogue's name.
  EXPECT_EQ(server.requests()[1].target, "/files/real.bin");
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin"), body_text);
}

TEST(ModelDownload, ConcurrentCallsMakeOneTransfer) {
  App app;
  HttpServer server([](const auto&) {
    HttpAnswer a = file_answer("");
    a.announced_length = body_text.size();
    auto sent = std::make_shared<bool>(false);
    // Sends the whole body once, after a pause that holds the first transfer open.
    a.more = [sent]() -> std::optional<BodyPiece> {
      if (*sent) return std::nullopt;
      *sent = true;
      return BodyPiece{body_text, 300ms};  // long enough for the second call to wait
    };
    return a;
  });
  auto rows = rows_for(server, body_text);
  // Each thread writes its own result, and both are read only after the joins, so they need no
  // lock.
  support::Result<void> first, second;
  std::thread a(
      [&] { first = cap::download_caption_model(app.handle, "standard", {.rows = &rows}); });
  // The second call starts while the first one's transfer is under way.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // A recorded request proves that the first call has begun its transfer; starting both threads at
  // once would not fix which came first. The deadline keeps a failed start from hanging the test.
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::thread b(
      [&] { second = cap::download_caption_model(app.handle, "standard", {.rows = &rows}); });
  a.join();
  b.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(second) << second.error();
  // The second call must succeed without a transfer of its own. Should it start late, after the
  // first has finished, it finds the file present and again sends no request.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_file(app.models() / "ggml-base.en-q5_1.bin"), body_text);
}

// The resident memory of this process in KiB, from the Linux status file. The number follows the
// six characters of the label; `stol` skips the blanks before it and stops at the unit. Returns 0
// when the line is not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// 200 pieces of 1 MiB, 209,715,200 bytes in all.
constexpr std::size_t piece = 1 << 20, pieces = 200;

TEST(ModelDownload, LargeBodyStreamsInFlatMemory) {
  App app;
  std::string block(piece, '\0');
  for (std::size_t i = 0; i < piece; ++i) block[i] = static_cast<char>(i * 131 % 251);
  // Hashing the same block 200 times gives the digest of the full body without ever holding it in
  // memory, which would spoil the measurement.
  support::hash::Sha256 digest;
  for (std::size_t i = 0; i < pieces; ++i) digest.update(block);
  std::string sha = support::hash::hex(digest.finish());
  HttpServer server([&](const auto&) {
    HttpAnswer a = file_answer("");
    a.announced_length = piece * pieces;
    auto n = std::make_shared<std::size_t>(0);
    a.more = [n, &block]() -> std::optional<BodyPiece> {
      // The counter is compared before it grows, so calls 0 to 199 each give a block and the next
      // one ends the body.
      if ((*n)++ == pieces) return std::nullopt;
      // The piece refers to `block` instead of copying it. The server runs in the measured
      // process, so copies would count against the client; `block` must therefore outlive the
      // server.
      return BodyPiece{.borrowed = block};
    };
    return a;
  });
  std::vector<cap::SpeechModelSpec> rows{
      {"standard", "ggml-base.en-q5_1.bin", server.origin() + "/m", sha, 1}};
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  // Taken once the block and the server exist, so their memory is not counted as growth.
  long before = rss_kib();
  std::thread watch([&] {
    while (!done) {
      // Only this thread writes `peak`, so the separate load and store cannot lose a higher value.
      peak = std::max(peak.load(), rss_kib());
      std::this_thread::sleep_for(5ms);
    }
  });
  auto r = cap::download_caption_model(app.handle, "standard", {.rows = &rows});
  // The watcher is stopped and joined before the first assertion: a failing `ASSERT_TRUE` returns
  // at once, and destroying a thread that is still joinable ends the program.
  done = true;
  watch.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::file_size(app.models() / "ggml-base.en-q5_1.bin"), piece * pieces);
  // The 64 MiB allowance covers buffers and noise but is far below the 200 MiB body, so holding
  // the whole body in memory would fail.
  EXPECT_LT(peak - before, 64 * 1024) << "KiB grown while 200 MB streamed";
}

}  // namespace
