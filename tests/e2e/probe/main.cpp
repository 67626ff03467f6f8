/*
 * Runs the subcommand named by the first argument and returns its result as the exit status.
 * Registration objects fill one shared map during static initialisation, and main looks the name
 * up there; a missing or unknown name lists the entries and gives 2.
 */
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "probe.hpp"

namespace brelva::probe {
namespace {

struct Entry {
  std::string usage;
  Subcommand run;
};

std::map<std::string, Entry, std::less<>>& subcommands() {
  // Built on first use, so a Registration constructed in another source file finds the map ready
  // whatever the initialisation order.
  static std::map<std::string, Entry, std::less<>> all;
  return all;
}

}  // namespace

Registration::Registration(std::string_view name, std::string_view usage, Subcommand run) {
  subcommands().emplace(std::string(name), Entry{std::string(usage), run});
}

}  // namespace brelva::probe

int main(int argc, char** argv) {
  using namespace brelva::probe;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto found = args.empty() ? subcommands().end() : subcommands().find(args.front());
  if (found == subcommands().end()) {
    std::fputs("usage: brelva_e2e_probe <subcommand> …\n", stderr);
    for (const auto& [name, entry] : subcommands()) std::fprintf(stderr, "  %s %s\n", name.c_str(), entry.usage.c_str());
    return 2;
  }
  return found->second.run(std::span(args).subspan(1));
}
