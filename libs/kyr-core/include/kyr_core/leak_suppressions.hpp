#pragma once
// What LeakSanitizer leaves out of its report in the sanitizer build: memory
// that system libraries keep for the process's life. Every source whose
// program may load such a library includes this header; the definitions are
// weak and alike, so the linker keeps one of them whichever it meets first.
//
// - fontconfig leaves part of its parsed configuration unreachable;
// - Mesa's OpenGL drivers (`*_dri.so`) keep a few bytes of their own. They are
//   built without frame pointers, so such a stack holds the driver's frame and
//   nothing below it, and only the module can name it.
//
// The Vulkan drivers are not named: every Vulkan object of ours passes through
// them, so naming them would also hide a buffer or pipeline of ours left
// undestroyed. What they lost of their own is avoided where it is made (see the
// plugin runtime's uniforms and descriptor sets).
//
// The loaders unload the drivers before LeakSanitizer looks at the heap; the
// bytes would then show in frames of no module, which no suppression can name
// and no reader can trace. `keep_drivers_loaded` keeps the loaded drivers
// whose path holds `name_part` for the process's life in the sanitizer build,
// and does nothing otherwise.

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:_dri.so\n";
}

namespace kyr_core {
inline void keep_drivers_loaded(const char* name_part) {
  struct Search {
    const char* part;
    std::vector<std::string> found;
  } search{name_part, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto* s = static_cast<Search*>(out);
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->part) != nullptr)
          s->found.emplace_back(info->dlpi_name);
        return 0;
      },
      &search);
  for (const std::string& driver : search.found) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
}  // namespace kyr_core
#else
namespace kyr_core {
inline void keep_drivers_loaded(const char*) {}
}  // namespace kyr_core
#endif
