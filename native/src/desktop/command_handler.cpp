/*
 * Adapts a command table to the handler type the app calls; the table is captured by reference, so
 * it must outlive the handler.
 */
#include "desktop/app.hpp"

namespace desktop {

InvokeHandler command_table_handler(const commands::CommandTable& table) {
  return [&table](App& app, std::string_view cmd, support::json::Document args, Responder done) {
    return table.invoke(app, cmd, std::move(args), std::move(done));
  };
}

}  // namespace desktop
