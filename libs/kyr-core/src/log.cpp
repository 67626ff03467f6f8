/*
 * Sends messages to named spdlog loggers that share one stderr sink, and shows those that pass the
 * level to an optional observer. A single `Registry`, built on first use, holds the sink, the
 * observer and the mutex that guards them.
 */
#include "kyr_core/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace kyr_core {

namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  LogObserver observer;

  Registry() {
    // The default comes first so that the environment can override it.
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::load_env_levels();  // reads SPDLOG_LEVEL; applies to loggers made later too
  }

  // Call with the mutex held: lookup and registration are separate steps, and spdlog refuses a
  // second logger of the same name.
  std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto made = std::make_shared<spdlog::logger>(name, sink);
    spdlog::initialize_logger(made);  // takes the level the environment gave this name
    return made;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

void log_message(LogLevel level, std::string_view target, std::string_view message) {
  Registry& r = registry();
  std::shared_ptr<spdlog::logger> logger;
  LogObserver observer;
  {
    // Both are copied out under the lock and used after it, so an observer may log or replace
    // itself without deadlock.
    std::lock_guard lock(r.mutex);
    logger = r.logger(target);
    observer = r.observer;
  }
  if (!logger->should_log(to_spdlog(level))) return;
  if (observer) observer(level, target, message);
  // Passed as an argument so that braces in the message are not read as format fields.
  logger->log(to_spdlog(level), "{}", message);
}

bool log_enabled(LogLevel level, std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.logger(target)->should_log(to_spdlog(level));
}

void set_log_observer(LogObserver observer) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.observer = std::move(observer);
}

}  // namespace kyr_core
