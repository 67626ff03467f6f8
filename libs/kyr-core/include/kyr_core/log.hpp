#pragma once
// One logging facility for every module, writing to standard error. The
// target is the module path ("kyr_doc::blob", "brelva::startup"); the level
// filter comes from SPDLOG_LEVEL (e.g. SPDLOG_LEVEL=debug or
// SPDLOG_LEVEL=info,kyr_doc::blob=trace). Messages arrive formatted, so the
// logging library stays out of every header.

#include <functional>
#include <string_view>

namespace kyr_core {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

void log_message(LogLevel level, std::string_view target, std::string_view message);
// Whether a message of this level for this target would be written: lets a
// caller skip gathering what a message needs.
bool log_enabled(LogLevel level, std::string_view target);

inline void log_trace(std::string_view target, std::string_view message) { log_message(LogLevel::Trace, target, message); }
inline void log_debug(std::string_view target, std::string_view message) { log_message(LogLevel::Debug, target, message); }
inline void log_info(std::string_view target, std::string_view message) { log_message(LogLevel::Info, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_message(LogLevel::Warn, target, message); }
inline void log_error(std::string_view target, std::string_view message) { log_message(LogLevel::Error, target, message); }

// Sees every message that passes the filter, before it is written; tests use
// it to check what was logged. Pass an empty function to remove it.
using LogObserver = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;
void set_log_observer(LogObserver observer);

}  // namespace kyr_core
