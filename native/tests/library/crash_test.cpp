// Saves cut short by SIGKILL at random moments: the file always reads back as
// one whole document, the one before or the one being saved.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "commands/onboarding.hpp"
#include "commands/project.hpp"
#include "commands/projects.hpp"
#include "fixture.hpp"
#include "support/atomic_file.hpp"

namespace {

using namespace library_test;
namespace p = commands::projects;
using support::json::Value;

// Two documents large enough that writing one takes a while.
Value big_document(const std::string& name, char fill) {
  Value doc = Value::object();
  doc["name"] = name;
  Value sections = Value::array();
  for (int s = 0; s < 8; ++s) {
    Value clips = Value::array();
    for (int c = 0; c < 8; ++c)
      clips.push_back(
          {{"path", "/media/" + std::string(40, fill) + std::to_string(c)}, {"volume", 100}});
    sections.push_back({{"name", "section " + std::to_string(s)}, {"clips", clips}});
  }
  doc["sections"] = sections;
  return doc;
}

// A memory-backed folder when there is one: a kill of the process (not a power
// cut) is what is tested, and a data flush there costs nothing, so the kills
// land in the writes rather than in waits for the disk.
fs::path scratch_base() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
             ? fs::path("/dev/shm")
             : fs::temp_directory_path();
}

// Forks a child that saves `a` and `b` alternately through `save` until it is
// killed; after every kill `file` and each of `also` must hold one of the two
// documents whole, and `check` (when given) must find nothing wrong.
void kill_while_saving(const std::function<void(const Value&)>& save, const fs::path& file,
                       const Value& a, const Value& b, const std::vector<fs::path>& also = {},
                       const std::function<std::string()>& check = {}) {
  const std::string a_text = *p::serialize_document(a), b_text = *p::serialize_document(b);
  ASSERT_GT(a_text.size(), 5000u);
  // Kills are spread over about three saves, however fast this build saves.
  const auto started = std::chrono::steady_clock::now();
  save(b);
  save(a);
  const auto one_save = (std::chrono::steady_clock::now() - started) / 2;
  ASSERT_EQ(read_file(file), a_text);
  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::int64_t> delay_us(
      0, 3 * std::chrono::duration_cast<std::chrono::microseconds>(one_save).count() + 100);
  constexpr int kKills = 200;
  int seen_b = 0;
  for (int i = 0; i < kKills; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned n = 0;; ++n) save(n % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));  // the random moment
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string now = read_file(file);
    ASSERT_TRUE(now == a_text || now == b_text)
        << file << " after kill " << i << " holds " << now.size() << " bytes";
    for (const auto& other : also) {
      const std::string text = read_file(other);
      ASSERT_TRUE(text == a_text || text == b_text)
          << other << " after kill " << i << " holds " << text.size() << " bytes";
    }
    if (check) {
      ASSERT_EQ(check(), "") << "after kill " << i;
    }
    seen_b += now == b_text;
  }
  // The kills did land while saves were made, not only before the first.
  EXPECT_GT(seen_b, 0);
}

TEST(LibraryCrash, KilledLibrarySavesLeaveOldOrNew) {
  TempDir data(scratch_base());
  const Value a = big_document("A", 'a'), b = big_document("B", 'b');
  ASSERT_TRUE(p::write_project(data.path(), kId, a, p::MetaUpdate{"A", 8, 64, 1, true, {}}));
  const fs::path dir = data / "projects" / kId;
  // The two steps of a save that replace files: the document and its card.
  kill_while_saving(
      [&](const Value& d) {
        (void)support::write_atomic(dir / "project.vcproj", *p::serialize_document(d));
        p::StoredMeta card = p::meta_from_project(d);
        (void)p::write_meta(dir, card);
      },
      dir / "project.vcproj", a, b);
  auto card = p::read_meta(dir);
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->name == "A" || card->name == "B");
  auto opened = p::read_project(data.path(), kId, false);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->restored);
}

// The whole save: the previous copy is replaced as the document is, and so are
// the reopen marker and the onboarding state written beside it.
TEST(LibraryCrash, KilledSavesKeepThePreviousCopyMarkerAndOnboardingWhole) {
  TempDir data(scratch_base());
  const Value a = big_document("A", 'a'), b = big_document("B", 'b');
  const fs::path dir = data / "projects" / kId;
  commands::onboarding::OnboardingState seen;
  seen.demo_loaded = seen.tour_hidden = true;
  kill_while_saving(
      [&](const Value& d) {
        (void)p::write_project(data.path(), kId, d, p::MetaUpdate{"A", 8, 64, 1, true, {}});
        (void)p::set_reopen_project(data.path(), std::string(kId));
        (void)commands::onboarding::save_onboarding_state(data.path(), seen);
      },
      dir / "project.vcproj", a, b, {dir / "project.prev.vcproj"}, [&]() -> std::string {
        if (read_file(data / "reopen_project.txt") != kId) return "the reopen marker is torn";
        auto state = commands::onboarding::read_onboarding_state(data.path());
        if (!state.demo_loaded || !state.tour_hidden) return "the onboarding state is torn";
        return "";
      });
  auto opened = p::read_project(data.path(), kId, false);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->restored);
}

TEST(LibraryCrash, KilledProjectFileSavesLeaveOldOrNew) {
  TempDir data(scratch_base());
  const fs::path file = data / "Launch.vcproj";
  kill_while_saving([&](const Value& d) { (void)commands::project::save_project(file, d); }, file,
                    big_document("A", 'a'), big_document("B", 'b'));
  EXPECT_TRUE(commands::project::load_project(file));
}

}  // namespace
