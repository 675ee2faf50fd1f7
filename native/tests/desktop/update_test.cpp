/*
 * Checks signature verification, version ordering, manifest reading and a failed download for the
 * updater. The signature test runs the minisign program through run() in a temp folder named after
 * the process, which the fixture makes before the test and deletes after it; sign() rewrites
 * update.sig there and returns its text. The other tests work from literals and compare error
 * texts word for word, so a reworded message fails here. The manifest test expects the
 * linux-x86_64 entry and so holds for a build on that platform.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fixture.hpp"
#include "desktop/update.hpp"
#include "support/base64.hpp"
#include "support/semver.hpp"

namespace fs = std::filesystem;

namespace {

// Finds the program through PATH and waits for it to end. The result is its exit code, 127 if it
// could not be executed, or -1 if a signal ended it. The argv pointers borrow from `args`, which
// the child has in its own copy of memory.
int run(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Reads from standard input meet end of file at once, so a prompt there cannot hang the test.
    // Standard error stays open, which leaves the tool's own messages in the test log.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Key pairs and signatures made by the real minisign.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Removing the folder
    // first clears what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("montavo-minisign-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Pair a signs and pair b plays the wrong key. -W makes keys without a password, so signing
    // never has to ask for one. A failure here is fatal, and the test body is then not run.
    for (const char* name : {"a", "b"})
      ASSERT_EQ(
          run({"minisign", "-G", "-W", "-f", "-p", (dir / (std::string(name) + ".pub")).string(),
               "-s", (dir / (std::string(name) + ".key")).string()}),
          0);
    // 100,003 bytes: 100,000 letters and the three of "end".
    std::ofstream(dir / "update.bin", std::ios::binary) << std::string(100000, 'u') << "end";
  }
  void TearDown() override { fs::remove_all(dir); }
  // Signs update.bin as it is at the moment of the call. The trusted comment given with -t is the
  // text that the test later looks for and forges. EXPECT is used because the fatal ASSERT macros
  // cannot stand in a function that returns a value.
  std::string sign(const char* key, bool legacy) {
    std::vector<std::string> args = {"minisign", "-S",
                                     "-s",       (dir / (std::string(key) + ".key")).string(),
                                     "-m",       (dir / "update.bin").string(),
                                     "-x",       (dir / "update.sig").string(),
                                     "-t",       "montavo test"};
    // The legacy format signs the file's bytes themselves rather than their hash, so the verifier
    // has to handle both.
    if (legacy) args.push_back("-l");
    EXPECT_EQ(run(args), 0);
    return test_common::read_file(dir / "update.sig");
  }
  fs::path dir;
};

std::string base64(const std::string& in) { return support::base64::encode(in); }

}  // namespace

TEST_F(Minisign, GoodTamperedAndWrongKey) {
  const std::string pub_a = base64(test_common::read_file(dir / "a.pub")),
                    pub_b = base64(test_common::read_file(dir / "b.pub"));
  // The key itself is one line of 56 Base64 characters; the comment above it names the key id
  // without leading zeros, so the whole file's length varies from key to key.
  const std::string pub_file = test_common::read_file(dir / "a.pub");
  // Skips the comment line, leaving the key line.
  const auto key_line = pub_file.substr(pub_file.find('\n') + 1);
  // 42 bytes of key data encode to 42 / 3 * 4 = 56 characters, without padding.
  EXPECT_EQ(key_line.substr(0, key_line.find('\n')).size(), 56u) << pub_file;
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain" : "pre-hashed");
    const std::string sig = sign("a", legacy);
    auto good = desktop::update::verify_minisign(dir / "update.bin", base64(sig), pub_a);
    EXPECT_TRUE(good.ok()) << good.error();
    // The plain text of both files must be accepted as well as their Base64 form.
    EXPECT_TRUE(desktop::update::verify_minisign(dir / "update.bin", sig,
                                                 test_common::read_file(dir / "a.pub"))
                    .ok());

    auto wrong = desktop::update::verify_minisign(dir / "update.bin", base64(sig), pub_b);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "the update was signed with another key");

    // Tampered trusted comment.
    std::string forged = sig;
    auto pos = forged.find("montavo test");
    // Seven letters replace seven, and the file's own signature stays as it was, so the failure
    // has to come from the check that covers the trusted comment.
    forged.replace(pos, 7, "MONTAVO");
    EXPECT_FALSE(desktop::update::verify_minisign(dir / "update.bin", forged, pub_a).ok());

    // One byte more, with the signature still the one made before the change.
    std::ofstream(dir / "update.bin", std::ios::binary | std::ios::app) << "x";
    auto tampered = desktop::update::verify_minisign(dir / "update.bin", base64(sig), pub_a);
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.error(), "the update's signature does not match its contents");
    // Opening without `app` empties the file first, so the original 100,003 bytes are back for the
    // next format and for the checks after the loop.
    std::ofstream(dir / "update.bin", std::ios::binary) << std::string(100000, 'u') << "end";
  }
  EXPECT_FALSE(desktop::update::verify_minisign(dir / "update.bin", "not a signature", pub_a).ok());
  // The file is intact and the signature fresh, so the key is the one bad input.
  EXPECT_FALSE(
      desktop::update::verify_minisign(dir / "update.bin", base64(sign("a", false)), "garbage")
          .ok());
}

TEST(UpdateVersion, SemanticVersionPrecedence) {
  // Each version ranks strictly below the next (the standard's own example order),
  // plus a numeric pre-release identifier too large for 64 bits: still numeric, so
  // below any alphanumeric one, even "-" whose byte sorts before the digits.
  const char* ordered[] = {"0.9.9",
                           "0.13.1",
                           "0.13.2-18446744073709551616",
                           "0.13.2--",
                           "0.13.2-alpha",
                           "0.13.2-alpha.1",
                           "0.13.2-alpha.beta",
                           "0.13.2-beta",
                           "0.13.2-beta.2",
                           "0.13.2-beta.11",
                           "0.13.2-rc.1",
                           "0.13.2",
                           "0.14.0",
                           "1.0.0",
                           "10.0.0"};
  using support::semver::parse;
  using support::semver::precedence;
  // Comparing neighbours gives 14 pairs from the 15 versions. Plain text order would fail here: it
  // puts "0.13.1" before "0.9.9" and "beta.11" before "beta.2".
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse(ordered[i]), b = parse(ordered[i + 1]);
    // Both must have parsed before they are dereferenced below.
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_TRUE(precedence(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(precedence(*b, *a) > 0);
  }
  // Build metadata after "+" takes no part in the ranking, so these tie.
  EXPECT_TRUE(precedence(*parse("1.2.3+build.5"), *parse("1.2.3")) == 0);
  EXPECT_TRUE(precedence(*parse("1.2.3-rc.1+a"), *parse("1.2.3-rc.1+b")) == 0);
  for (const char* bad :
       {"v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "", "a.b.c"})
    EXPECT_FALSE(parse(bad).has_value()) << bad;
}

TEST(UpdateManifest, ReadsThePlatformEntryAndOffersOnlyNewer) {
  const std::string text =
      R"({"version": "0.14.0", "notes": "Faster renders", "pub_date": "2026-12-01T10:00:00Z",
    "platforms": {"darwin-aarch64": {"url": "https://x/mac", "signature": "m"},
                  "linux-x86_64": {"url": "https://x/linux", "signature": "s"}}})";
  auto m = desktop::update::parse_manifest(text);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, "0.14.0");
  EXPECT_EQ(m->notes, "Faster renders");
  EXPECT_EQ(m->url, "https://x/linux");
  EXPECT_EQ(m->signature, "s");
  // The answer has two layers: the outer one fails when the versions cannot be compared, and the
  // inner one is empty when there is nothing newer to offer.
  EXPECT_TRUE(desktop::update::newer_than(*m, "0.13.2")->has_value());
  EXPECT_FALSE(desktop::update::newer_than(*m, "0.14.0")->has_value());
  // This ties with 0.14.0 because build metadata does not count. The next one, 0.15.0-rc.1, ranks
  // above 0.14.0 although it is a pre-release, since its minor number is already higher.
  EXPECT_FALSE(desktop::update::newer_than(*m, "0.14.0+build.7")->has_value());
  EXPECT_FALSE(desktop::update::newer_than(*m, "0.15.0-rc.1")->has_value());

  // Where a manifest has two faults, the message fixes the order of the checks: without a version,
  // or with a numeric one, the version is reported and not the empty `platforms`.
  const std::pair<const char*, const char*> bad[] = {
      {"[]", "the update manifest is not a JSON object"},
      {R"({"platforms": {}})", "the update manifest has no `version`"},
      {R"({"version": "1.0.0"})", "the update manifest has no `platforms`"},
      {R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {}}})",
       "the update manifest has no entry for linux-x86_64"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
       "the update manifest has no `signature`"},
      {R"({"version": 1, "platforms": {}})", "the update manifest's `version` is not a string"},
  };
  for (const auto& [json, message] : bad) {
    auto r = desktop::update::parse_manifest(json);
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error(), message);
  }
  // Built directly, without parse_manifest. The leading "v" is no valid version, so the outcome
  // must be an error and not "nothing newer".
  desktop::update::Manifest odd{"v0.14.0", "", "", "u", "s"};
  EXPECT_FALSE(desktop::update::newer_than(odd, "0.13.2").ok());
}

TEST(UpdateDownload, FailureTexts) {
  const fs::path to = fs::temp_directory_path() /
                      ("montavo-missing-" + std::to_string(::getpid())) / "montavo.update";
  // The target's parent folder does not exist, and the expected text is about creating the file,
  // not about the connection. No server has to listen on that port.
  auto r = desktop::update::download("http://127.0.0.1:9/x", to, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create " + to.string() + ": No such file or directory");
}
