/*
 * Turns a base64 upload into a stored ".m4a" recording and reports its path and duration. The
 * command bound at the end hands its arguments to save, which decodes them, picks the folder, and
 * has store_raw write the bytes next to an empty output file that reserves the final name. The
 * conversion then runs on the blocking pool, overwrites that reserved file and probes it. save
 * owns both files once store_raw returns, while transcode only reads the one and fills the other.
 */
#include "commands/recording.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "commands/projects.hpp"
#include "commands/table.hpp"
#include "ffmpeg/local.hpp"
#include "ffmpeg/probe.hpp"
#include "state.hpp"
#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace commands::recording {

namespace fs = std::filesystem;

namespace {

// "rec_" + local time as %Y%m%d_%H%M%S_%3f.
std::string stem_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The remainder takes the sign of the dividend, so a clock before the epoch gives a negative
  // value: -1 becomes 999.
  if (ms < 0) ms += 1000;
  std::tm local{};
  ::localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  std::string stem = support::fmt("rec_{}_", buf);
  // Pads to three digits so that stems sort by time: 7 becomes "007" and 45 becomes "045".
  if (ms < 100) stem += '0';
  if (ms < 10) stem += '0';
  return support::fmt("{}{}", stem, ms);
}

// Creates `path` only when nothing is there yet. Answers false when it exists.
support::Result<bool> create_new(const fs::path& path, int& fd) {
  // O_EXCL makes the existence test and the creation one step, so two saves racing for a name
  // cannot both get it.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return true;
  if (errno == EEXIST) return false;
  return support::error(
      support::fmt("Couldn't write the recording: {}", support::errno_text(errno)));
}

}  // namespace

support::Result<Upload> store_raw(const fs::path& folder, const std::string& base,
                                  const std::string& ext, std::string_view bytes) {
  // Each round needs both names of one stem. A round that finds either one taken moves on to the
  // next number, while any other error ends the loop.
  for (unsigned n = 1;; ++n) {
    std::string stem = n == 1 ? base : support::fmt("{}_{}", base, n);
    Upload r{folder / support::fmt("{}.raw.{}", stem, ext), folder / (stem + ".m4a")};
    int out_fd = -1;
    // The output is claimed first because its name does not depend on the extension: a webm and an
    // ogg upload with the same stem differ in raw name but would share one ".m4a".
    if (!MONTAVO_TRY(create_new(r.output, out_fd))) continue;
    ::close(out_fd);
    int raw_fd = -1;
    auto raw_new = create_new(r.raw, raw_fd);
    // Without the raw file the claim is given up, or an empty ".m4a" would stay in the folder.
    if (!raw_new || !*raw_new) {
      std::error_code ignored;
      fs::remove(r.output, ignored);
      if (!raw_new) return std::move(raw_new).take_error();
      continue;
    }
    if (int e = support::write_all(raw_fd, bytes)) {
      ::close(raw_fd);
      std::error_code ignored;
      fs::remove(r.output, ignored);
      return support::error(
          support::fmt("Couldn't write the recording: {}", support::errno_text(e)));
    }
    // A write error may surface only at close. Its text is taken before the removal, which can
    // change errno.
    if (::close(raw_fd) != 0) {
      std::string reason = support::errno_text(errno);
      std::error_code ignored;
      fs::remove(r.output, ignored);
      return support::error(support::fmt("Couldn't write the recording: {}", reason));
    }
    return r;
  }
}

namespace {

support::Result<SavedRecording> save(AppHandle& app, const std::string& data,
                                     const std::string& extension,
                                     const std::optional<std::string>& project_id) {
  auto bytes = support::base64::decode(data);
  if (!bytes)
    return support::error(support::fmt("Recording data is not valid base64: {}", bytes.error()));
  // Checked before the folder or any file is created.
  if (bytes->empty()) return support::error("The recording is empty");
  fs::path folder = MONTAVO_TRY(recordings_dir(app, project_id));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return support::error(
        support::fmt("Couldn't create the recordings folder: {}", support::error_text(ec)));
  Upload files = MONTAVO_TRY(store_raw(folder, stem_now(), raw_extension(extension), *bytes));

  const auto& st = app.state().get<state::AppState>();
  fs::path ffmpeg = st.ffmpeg_path, ffprobe = st.ffprobe_path;
  // Only a starting value, replaced inside the try block.
  support::Result<SavedRecording> result = support::error("");
  try {
    result = support::blocking_pool()
                 .submit([=] { return transcode(ffmpeg, ffprobe, files.raw, files.output); })
                 .get();
  } catch (const std::exception& e) {
    return support::error(support::fmt("Recording task failed: {}", e.what()));
  }
  std::error_code ignored;
  // The raw upload goes whatever the outcome; the output goes only on failure, since it is then
  // still empty or incomplete.
  fs::remove(files.raw, ignored);
  if (!result) fs::remove(files.output, ignored);
  return result;
}

}  // namespace

support::Result<fs::path> recordings_dir(const AppHandle& app,
                                         const std::optional<std::string>& project_id) {
  if (project_id) {
    // The id becomes a path component unchanged, so it must pass the UUID check before the join.
    MONTAVO_TRY_VOID(projects::check_id(*project_id));
    fs::path root = MONTAVO_TRY(projects::projects_root(app));
    return root / *project_id / "recordings";
  }
  fs::path data = MONTAVO_TRY(projects::app_data(app));
  return data / "recordings";
}

std::string raw_extension(std::string_view extension) {
  std::string out;
  for (char c : extension) {
    // The limit counts kept characters, not those read: "x-matroska" gives "xmatr".
    if (out.size() == 5) break;
    if (c >= 'A' && c <= 'Z')
      out += char(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out.empty() ? std::string("bin") : out;
}

support::Result<SavedRecording> transcode(const fs::path& ffmpeg, const fs::path& ffprobe,
                                          const fs::path& input, const fs::path& output) {
  support::process::Command cmd;
  // The "-y" is required because store_raw has already created the output file.
  cmd.program = ffmpeg;
  // The leading aresample gives loudnorm frames with a settled channel layout:
  // without it ffmpeg 5.1 fails on its own loudnorm output ("Cannot select
  // channel layout ... Error reinitializing filters!") for every input.
  cmd.args = {
      "-y",           "-i",  input.string(),
      "-vn",          "-af", "aresample=48000,loudnorm=I=-16:TP=-1.5:LRA=11,aresample=48000",
      "-c:a",         "aac", "-b:a",
      "160k",         "-ar", "48000",
      output.string()};
  auto run = ffmpeg::run_local(cmd);
  if (!run) return support::error(support::fmt("Failed to run ffmpeg: {}", run.error()));
  if (!run->status.success())
    return support::error(
        support::fmt("Couldn't save the recording: {}", support::process::last_lines(run->err, 4)));
  std::string out_text = support::path_text(output);
  // A failed probe is returned as an error too, which makes save delete the converted file.
  auto info = MONTAVO_TRY(ffmpeg::probe::probe_audio(ffprobe, out_text));
  return SavedRecording{out_text, info.duration_secs};
}

void bind(CommandTable& table) {
  table.add("save_recording", Runs::task, [](const Invocation& inv) -> Reply {
    auto data = inv.arg<std::string>("data");
    auto extension = inv.arg<std::string>("extension");
    // Without a project id the recording goes to the shared folder under the application data.
    auto project_id = inv.opt<std::string>("projectId");
    return reply(MONTAVO_TRY(save(inv.app(), data, extension, project_id)));
  });
}

}  // namespace commands::recording
