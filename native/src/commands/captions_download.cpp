// The speech-model catalogue and its download: streamed to "<file>.part" while
// hashed, checked against the published digest, then renamed into place.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "commands/captions.hpp"
#include "commands/table.hpp"
#include "support/hash.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace commands::captions {

namespace fs = std::filesystem;

namespace {

// In a test build the environment is read here, and catalogue() calls this once, so the variable
// must be set before the first lookup.
std::vector<SpeechModelSpec> compiled_rows() {
  std::vector<SpeechModelSpec> rows{
      {"standard", "ggml-base.en-q5_1.bin", MONTAVO_SPEECH_STANDARD_URL,
       MONTAVO_SPEECH_STANDARD_SHA256, 59'721'011},
      {"accurate", "ggml-small.en-q5_1.bin", MONTAVO_SPEECH_ACCURATE_URL,
       MONTAVO_SPEECH_ACCURATE_SHA256, 190'098'681},
  };
#if MONTAVO_TEST_BUILD
  // Test builds only: the real app downloads from a loopback server of the test,
  // {"standard": {"url": ..., "sha256": ..., "bytes": ...}, ...}.
  if (const char* env = std::getenv("MONTAVO_TEST_SPEECH_CATALOGUE")) {
    auto doc = support::json::parse(env);
    if (doc && doc->value.is_object())
      for (SpeechModelSpec& row : rows) {
        // Each field is replaced on its own: a row that isn't named, or a field of the wrong type,
        // keeps its compiled-in value.
        const auto& o = doc->value[row.id];
        if (!o.is_object()) continue;
        if (o["url"].is_string()) row.url = o["url"].get<std::string>();
        if (o["sha256"].is_string()) row.sha256 = o["sha256"].get<std::string>();
        if (o["bytes"].is_number()) row.bytes = o["bytes"].get<std::uint64_t>();
      }
  }
#endif
  return rows;
}

}  // namespace

// The rows are built on first use and never change afterwards, so pointers from find_model() into
// them stay valid while the program runs.
const std::vector<SpeechModelSpec>& catalogue() {
  static const std::vector<SpeechModelSpec> rows = compiled_rows();
  return rows;
}

// The result points into rows, so a caller passing its own vector must keep it alive and unchanged
// while using the pointer.
const SpeechModelSpec* find_model(std::string_view id, const std::vector<SpeechModelSpec>& rows) {
  for (const SpeechModelSpec& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

support::Result<fs::path> models_dir(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return support::error(support::fmt("No app data folder: {}", data.error()));
  return *data / "models";
}

// An unknown id, a missing data folder and an absent file all give nullopt; caption_model_status()
// reports the first two as errors instead.
std::optional<fs::path> model_file(const AppHandle& app, std::string_view id) {
  const SpeechModelSpec* spec = find_model(id);
  if (!spec) return std::nullopt;
  auto dir = models_dir(app);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::path file = *dir / spec->file;
  // The error_code overload returns false on a failed lookup instead of throwing, so an unreadable
  // path counts as absent.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

support::Result<ModelStatus> caption_model_status(const AppHandle& app, const std::string& model) {
  const SpeechModelSpec* spec = find_model(model);
  if (!spec) return support::error(support::fmt("Unknown speech model: {}", model));
  fs::path dir = MONTAVO_TRY(models_dir(app));
  std::error_code ec;
  // The size comes from the catalogue row, not from the file on disk, so it is filled in before
  // anything is downloaded.
  return ModelStatus{model, fs::is_regular_file(dir / spec->file, ec), spec->bytes};
}

namespace {

using Clock = std::chrono::steady_clock;

// One model download at a time in the process, whatever the model.
std::mutex& download_lock() {
  static std::mutex m;
  return m;
}

std::string download_error(std::string_view what) {
  return support::fmt("Could not download the speech model: {}", what);
}

std::string write_error(int err) {
  return support::fmt("Could not write the speech model: {}", support::errno_text(err));
}

// The transfer into the partial file: each chunk written and hashed as it comes.
class Fetch {
 public:
  // The app, row and options are held by reference and must outlive this object; only the partial
  // file's path is owned.
  Fetch(AppHandle& app, const SpeechModelSpec& row, fs::path part, const DownloadOptions& options)
      : app_(app), row_(row), part_(std::move(part)), options_(options) {}
  // Closes the partial file when run() leaves early, for example on a stall or a failed write.
  // After a normal end fd_ is already -1.
  ~Fetch() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Drives one transfer to its end on the calling thread, while on_body() writes and hashes the
  // data from inside curl_multi_perform(). Success means that the file is synced, closed and
  // matches the row's digest; the caller does the renaming and removes the partial file on
  // failure.
  support::Result<void> run() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    if (!easy || !multi) return support::error("Could not start the HTTP client");
    CURL* h = easy.get();
    std::string agent = support::fmt("Montavo/{} (linux)", MONTAVO_VERSION);
    char curl_error[CURL_ERROR_SIZE] = {0};
    if (curl_easy_setopt(h, CURLOPT_URL, row_.url.c_str()) != CURLE_OK)
      return support::error(download_error("unusable address"));
    // Keeps libcurl from using signals for timeouts, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 20'000L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, so the protocol limit has to cover their targets too.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A status of 400 or above fails the transfer instead of delivering the error page as body, so
    // that page never reaches the partial file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Fetch::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    easy_ = h;

    // Dated back by at least the spacing, so the first chunk reports progress at once. With the
    // default 200 ms it is set one second back.
    last_event_ = Clock::now() -
                  std::max<Clock::duration>(std::chrono::seconds(1), options_.progress_spacing);
    // Starts the stall clock before any data arrives, so the wait for the response counts as well.
    last_chunk_ = Clock::now();
    curl_multi_add_handle(multi.get(), h);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      if (done || running == 0) break;
      // The wait for the response and for every later chunk is limited alike;
      // the whole transfer is not.
      if (Clock::now() - last_chunk_ >= options_.stall_limit) {
        curl_multi_remove_handle(multi.get(), h);
        return support::error(
            "The speech model download stalled. Check the connection and try again.");
      }
      // Sleeps until there is socket activity or 20 ms have passed, so the stall limit is still
      // checked on a silent connection.
      curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    // A failed write also makes libcurl report an error, but failure_ holds the actual cause and
    // therefore goes first.
    if (failure_) return support::error(*failure_);
    if (result != CURLE_OK)
      return support::error(
          download_error(curl_error[0] ? curl_error : curl_easy_strerror(result)));

    // Without a body chunk() never ran, so the file is created here to give the steps below a
    // descriptor.
    if (fd_ < 0) MONTAVO_TRY_VOID(open_part());  // an empty body
    // The data is flushed to disk before the caller can rename the file to its final name.
    if (::fsync(fd_) != 0) return support::error(support::errno_text(errno));
    // Ownership is given up before the close, so the destructor can't close the same descriptor
    // again if close() reports an error.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return support::error(support::errno_text(errno));

    // Sends the final count regardless of the spacing, since the last chunk may have come too soon
    // after an event. It goes out before the digest check, so a full count doesn't yet mean
    // success.
    emit();
    if (support::hash::hex(digest_.finish()) != row_.sha256)
      return support::error("The speech model download was damaged. Try again.");
    return {};
  }

 private:
  // libcurl takes any return value other than the number of bytes offered as an error, so 0 aborts
  // the transfer.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    return static_cast<Fetch*>(user)->chunk(std::string_view(data, size * count)) ? size * count
                                                                                  : 0;
  }

  // Returns false after storing the reason in failure_, which run() reads once the transfer has
  // been aborted.
  bool chunk(std::string_view bytes) {
    last_chunk_ = Clock::now();
    if (fd_ < 0) {
      if (auto opened = open_part(); !opened) {
        failure_ = opened.error();
        return false;
      }
    }
    // write() may take only part of the data, so the loop goes on with the rest; an interrupted
    // call is repeated.
    for (std::string_view rest = bytes; !rest.empty();) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = write_error(n < 0 ? errno : EIO);
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Hashed only once the whole chunk is written, in order of arrival, so digest and file cover
    // the same bytes.
    digest_.update(bytes);
    received_ += bytes.size();
    auto now = Clock::now();
    if (now - last_event_ >= options_.progress_spacing) {
      last_event_ = now;
      emit();
    }
    return true;
  }

  // The partial file, created (or truncated) once the response is known to be good.
  support::Result<void> open_part() {
    // Prefers the length the server announced and falls back to the catalogue size when there is
    // none, so progress has a total either way.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      total_ = static_cast<std::uint64_t>(length);
    else
      total_ = row_.bytes;
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return support::error(write_error(errno));
    return {};
  }

  void emit() {
    app_.emit("caption-model-progress",
              support::json::write(DownloadProgress{row_.id, received_, total_}));
  }

  AppHandle& app_;
  const SpeechModelSpec& row_;
  fs::path part_;
  const DownloadOptions& options_;
  CURL* easy_ = nullptr;
  int fd_ = -1;
  support::hash::Sha256 digest_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  Clock::time_point last_event_, last_chunk_;
  std::optional<std::string> failure_;
};

}  // namespace

support::Result<void> download_caption_model(AppHandle& app, const std::string& model,
                                             const DownloadOptions& options) {
  const SpeechModelSpec* row = find_model(model, options.rows ? *options.rows : catalogue());
  if (!row) return support::error(support::fmt("Unknown speech model: {}", model));
  fs::path dir = MONTAVO_TRY(models_dir(app));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return support::error(
        support::fmt("Could not create {}: {}", support::path_text(dir), support::error_text(ec)));

  // Held for the whole transfer. A second request for the same model waits here, then finds the
  // finished file below and returns without downloading.
  std::lock_guard lock(download_lock());
  fs::path file = dir / row->file;
  if (fs::is_regular_file(file, ec)) return {};
  fs::path part = dir / (row->file + ".part");
  // The temporary Fetch is destroyed at the end of this statement, so the descriptor is closed
  // before the partial file is removed or renamed.
  auto fetched = Fetch(app, *row, part, options).run();
  if (!fetched) {
    fs::remove(part, ec);
    return fetched;
  }
  // The final name is only ever given to a complete file whose digest matched.
  fs::rename(part, file, ec);
  if (ec)
    return support::error(
        support::fmt("Could not save the speech model: {}", support::error_text(ec)));
  return {};
}

}  // namespace commands::captions
