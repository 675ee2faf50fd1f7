// The Agent Mode panel in the real app: the switch starts and stops the service
// (a real MCP client connects, then is refused), the key, the folders, and the
// assistant apps' rows with a fake `claude` tool and Claude Desktop's settings.
#include <gtest/gtest.h>

#include "editor_app.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

namespace {

using namespace editor_test;
using test_common::EnvGuard;

// One real SDK client that connects and pings; answers whether that worked.
bool sdk_ping(const std::string& url, const std::string& key) {
  // The extra braces make `steps` a list holding one object.
  Json spec = {{"transport", "http"}, {"url", url}, {"key", key}, {"steps", {{{"op", "ping"}}}}};
  auto r = support::process::run({.program = "node", .args = {MONTAVO_MCP_HARNESS, spec.dump()}},
                                 {.time_limit = std::chrono::seconds(60)});
  if (!r) return false;
  auto lines = support::process::lines(r->out);
  if (lines.empty()) return false;
  // The answer is the last line of output, so lines printed before it do no harm. Text that is not
  // JSON gives a discarded value instead of an exception, which the object check below turns into
  // false.
  Json out = Json::parse(lines.back(), nullptr, false);
  return out.is_object() && out.value("ok", false);
}

// Points the home folder, the settings folder and PATH at folders of the test's own, which start
// out empty. A test then makes an assistant app "appear" by writing files there while the panel is
// open.
class AgentPanel : public EditorApp {
 protected:
  fs::path home, tools;
  std::unique_ptr<EnvGuard> home_env, config_env, path_env;

  void SetUp() override {
    EditorApp::SetUp();
    home = dir / "home";
    tools = dir / "tools";
    fs::create_directories(home);
    fs::create_directories(tools);
    // The app, started by the driver, inherits these.
    home_env = std::make_unique<EnvGuard>("HOME", home.string());
    config_env = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", (home / ".config").string());
    // `tools` comes first, so a `claude` written there wins over an installed one. The system
    // folders stay for programs such as sh. A `claude` in one of those three would break the
    // test's "isn't on this computer" step.
    path_env = std::make_unique<EnvGuard>("PATH", tools.string() + ":/usr/local/bin:/usr/bin:/bin");
  }
  void TearDown() override {
    // The app goes down before its environment is put back, and the guards end in the reverse of
    // the order they were made.
    EditorApp::TearDown();
    path_env.reset();
    config_env.reset();
    home_env.reset();
  }

  // A row that is not on the page reads as "", the same as an empty status, so wait_row simply
  // keeps polling until the row is there with the wanted text.
  std::string row_status(const std::string& id) {
    Json v = js("const r = document.querySelector(`[data-testid=agent-app-${arguments[0]}] "
                "[data-testid=agent-app-status]`); return r ? r.textContent : null;",
                {id});
    return v.is_string() ? v.get<std::string>() : "";
  }
  bool wait_row(const std::string& id, const std::string& status) {
    return gui::wait_until([&] { return row_status(id) == status; }, 10s);
  }
  // Both rows have a "Connect" button, so the selector has to name the row as well as the label.
  void click_in_row(const std::string& id, const std::string& label) {
    click("[data-testid=agent-app-" + id + "] button", label);
  }
};

// One long run in which the stages build on each other: the service started first is the one the
// rows, key and folders belong to, and `url` and `key` are used again at the end.
TEST_F(AgentPanel, SwitchKeyFoldersAndApps) {
  start();
  click("button", "AI agent");
  ASSERT_TRUE(wait_for_text("Let an AI agent use Montavo")) << page_text();
  // Waits a full second for the state line and passes when it has not appeared.
  EXPECT_FALSE(wait_for("return !!document.querySelector('[data-testid=agent-state]')", 1s))
      << "nothing below the switch while off";

  click("[role=switch]", "Let an AI agent use Montavo");
  ASSERT_TRUE(wait_for_text("On · waiting for an app to connect")) << page_text();
  Json info = invoke("agent_info")["ok"];
  ASSERT_EQ(info["running"], true) << info.dump();
  const std::string url = info["url"];
  const std::string key = invoke("agent_key")["ok"];
  // Fatal because the masked key is checked below with substr(60), which throws on a key shorter
  // than 60 characters.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_TRUE(sdk_ping(url, key));

  // Without the apps: both rows say so.
  ASSERT_TRUE(wait_row("desktop", "Not installed on this computer")) << page_text();
  ASSERT_TRUE(wait_row("code", "The claude command isn't on this computer")) << page_text();

  // Claude Desktop's folder and a `claude` tool appear; the next poll offers to connect.
  fs::create_directories(home / ".config/Claude");
  // Another server is already in the settings, so that the check below can tell adding an entry
  // from overwriting the file.
  test_common::write_file(home / ".config/Claude/claude_desktop_config.json",
                          R"({"mcpServers":{"other":{"command":"x"}}})");
  test_common::write_file(tools / "claude", R"(#!/bin/sh
if [ "$2" = add ]; then printf '{"mcpServers":{"montavo":{"command":"%s"}}}' "$7" > "$HOME/.claude.json"; fi
if [ "$2" = remove ]; then printf '{}' > "$HOME/.claude.json"; fi
)");
  // Without the execute bit the tool could not be run from PATH.
  fs::permissions(tools / "claude", fs::perms(0755));
  ASSERT_TRUE(wait_row("desktop", "Not set up yet")) << page_text();
  ASSERT_TRUE(wait_row("code", "Not set up yet")) << page_text();
  click_in_row("desktop", "Connect");
  ASSERT_TRUE(wait_row("desktop", "Added · quit and reopen Claude Desktop to finish")) << page_text();
  click_in_row("code", "Connect");
  ASSERT_TRUE(wait_row("code", "Connected · for every folder")) << page_text();
  keep_screenshot("agent-panel-connected");
  auto desktop = support::json::parse(
      test_common::read_file(home / ".config/Claude/claude_desktop_config.json"));
  ASSERT_TRUE(desktop);
  // The new entry sits beside "other", whose command must be unchanged, and a backup file lies
  // next to the settings.
  EXPECT_EQ(desktop->value["mcpServers"]["montavo"]["args"], Json::array({"--mcp-stdio"}));
  EXPECT_EQ(desktop->value["mcpServers"]["other"]["command"], "x");
  EXPECT_TRUE(fs::exists(home / ".config/Claude/claude_desktop_config.backup.json"));

  // The key: masked, shown whole, copied.
  session->click("[data-testid=agent-other-ways]");
  click("[role=tab]", "Other app");
  // Four masked groups, then the last four of the key's 64 characters.
  ASSERT_TRUE(wait_for("return document.querySelector('[data-testid=agent-key]').textContent === "
                       "arguments[0]",
                       10s, {"•••• •••• •••• •••• " + key.substr(60)}))
      << page_text();
  EXPECT_EQ(js("return document.querySelector('[data-testid=agent-url]').textContent"), url);
  click("button", "Show");
  EXPECT_TRUE(wait_for(
      "return document.querySelector('[data-testid=agent-key]').textContent === arguments[0]", 5s,
      {key}));
  session->click("[data-testid=copy-key]");
  EXPECT_TRUE(wait_for("return document.querySelector('[data-testid=copy-key]').textContent === "
                       "'Copied'",
                       5s))
      << page_text();

  // Folders: one added, a file refused with the service's text.
  const fs::path videos = dir / "Videos";
  fs::create_directories(videos);
  test_common::write_file(dir / "notes.txt", "x");
  // The answer is set before the click, so the folder dialog has it when the button asks for one.
  ASSERT_EQ(invoke("dialog:script", {{"answers", Json::array({videos.string()})}}), Json({{"ok", nullptr}}));
  click("button", "Add folder…");
  ASSERT_TRUE(wait_for_text(videos.string())) << page_text();
  // The page shows the folder, and the service itself must also have taken it on.
  EXPECT_EQ(invoke("agent_info")["ok"]["allowed_folders"], Json::array({videos.string()}));
  ASSERT_EQ(invoke("dialog:script", {{"answers", Json::array({(dir / "notes.txt").string()})}}),
            Json({{"ok", nullptr}}));
  click("button", "Add folder…");
  EXPECT_TRUE(wait_for_text("Not a folder: " + (dir / "notes.txt").string())) << page_text();
  // The button carries the folder's last name, not its full path. With the list empty again, the
  // panel falls back to showing the home folder.
  click("button", "Remove Videos");
  EXPECT_TRUE(wait_for_text("Your home folder")) << page_text();

  // Turned off: the same client is refused.
  click("[role=switch]", "Let an AI agent use Montavo");
  // Waits for the panel to empty first, so the service is asked after the switch has taken effect.
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=agent-state]') && "
                       "!document.querySelector('[data-testid=agent-app-code]')",
                       10s));
  EXPECT_EQ(invoke("agent_info")["ok"]["running"], false);
  // The address and key are the ones that worked earlier, so the failure comes from the service
  // being off.
  EXPECT_FALSE(sdk_ping(url, key));
}

}  // namespace
