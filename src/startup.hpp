#pragma once
// The program's main routine: logging, launch files, the platform event
// channel and hooks, the window icon, then the event loop.

#include <expected>
#include <span>
#include <string>

namespace brelva {

// Success once the window has closed; otherwise why the event loop, the
// window or its OpenGL context could not be made.
std::expected<void, std::string> run_startup(std::span<const std::string> arguments);

}  // namespace brelva
