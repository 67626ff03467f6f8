#pragma once
// The textual form of a command ("File(OpenRecent(0))", "Layer(Move { from: 2, to: 0 })"):
// the key of a stored shortcut binding and the identifier of a menu item, so
// its spelling must never change.

#include <string>

#include "app/commands/command.hpp"

namespace brelva {

std::string command_text(const Command& command);

}  // namespace brelva
