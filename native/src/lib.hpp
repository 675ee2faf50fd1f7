#pragma once
// The two modes of the executable and the start-up of the windowed editor:
// plug-ins, the command table, setup, and the menu, window and exit handlers.
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/menu.hpp"

namespace lib {

// The windowed editor; returns the process exit status when the event loop ends.
int run();
// Only the agent service's standard-input/output bridge.
int run_mcp_stdio();

// The layer's configuration of the application, from the compiled-in one.
desktop::Config desktop_config();

// The shell's own items on the default menu: every predefined "Quit…" of the
// application submenu replaced by the item "quit" at its end, and the export
// items at the top of the submenu titled exactly "File".
void rebuild_menu(desktop::Menu& menu, std::string_view product_name);

}  // namespace lib
