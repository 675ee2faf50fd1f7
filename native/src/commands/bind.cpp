// Every command of every subsystem, bound in one place. Each module that serves
// commands offers `void bind(CommandTable&)` in its header and gets one line
// below; the dispatcher's own body, cancel_generation, is bound here.
#include <atomic>

#include "agent/connect.hpp"
#include "agent/mod.hpp"
#include "agent/preview.hpp"
#include "commands/audio_info.hpp"
#include "commands/captions.hpp"
#include "commands/close.hpp"
#include "commands/csv_export.hpp"
#include "commands/fonts.hpp"
#include "commands/generate.hpp"
#include "commands/onboarding.hpp"
#include "commands/project.hpp"
#include "commands/projects.hpp"
#include "commands/recording.hpp"
#include "commands/table.hpp"
#include "commands/thumbnail.hpp"
#include "commands/update.hpp"
#include "notifications.hpp"
#include "state.hpp"

namespace commands {
namespace {

void bind_dispatcher(CommandTable& t) {
  // Stops a running render: it sees the flag before each video and while ffmpeg
  // runs. Without one the flag stays set until the next render clears it.
  t.add("cancel_generation", Runs::main, [](const Invocation& in) -> Reply {
    in.app().state().get<state::AppState>().cancel_flag->exchange(true, std::memory_order_seq_cst);
    return reply_null();
  });
}

}  // namespace

void bind_all(CommandTable& t) {
  bind_dispatcher(t);
  audio_info::bind(t);
  captions::bind(t);
  fonts::bind(t);
  generate::bind(t);
  recording::bind(t);
  thumbnail::bind(t);
  projects::bind(t);
  project::bind(t);
  onboarding::bind(t);
  csv_export::bind(t);
  close::bind(t);
  update::bind(t);
  notifications::bind(t);
  agent::connect::bind(t);
  agent::bind(t);
  agent::preview::bind(t);
}

}  // namespace commands
