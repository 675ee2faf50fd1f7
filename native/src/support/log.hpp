#pragma once
// Diagnostics facade with module targets ("ffmpeg::encoder", "commands::projects").
// No sink is installed in the product, so nothing is written; tests may install one.
#include <functional>
#include <string_view>

namespace support::log {

enum class Level { error, warn, info, debug, trace };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs (or, with an empty function, removes) the process-wide sink.
void set_sink(Sink sink);
bool enabled();
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view m) { write(Level::error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::info, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::debug, target, m); }

}  // namespace support::log
