#pragma once
// The GUI tests' headless partner: each subcommand does with the libraries
// alone what a test did through the window, or reads back what the window
// saved, so a script can compare the two.

#include <span>
#include <string_view>

namespace brelva::probe {

// Takes the arguments after the subcommand's name; returns the exit status.
using Subcommand = int (*)(std::span<const std::string_view> args);

// Defined next to each subcommand as a namespace-scope object.
struct Registration {
  Registration(std::string_view name, std::string_view usage, Subcommand run);
};

}  // namespace brelva::probe
