#pragma once
// What LeakSanitizer leaves out of its report in the sanitizer build: memory
// that system libraries keep for the process's life. Every source whose
// program may load such a library includes this header; the definitions are
// weak and alike, so the linker keeps one of them whichever it meets first.
//
// - fontconfig leaves part of its parsed configuration unreachable;
// - Mesa's Vulkan drivers (the CPU device among them) keep a few bytes of their
//   own. They are built without frame pointers, so such a stack holds the
//   driver's frame and nothing below it. The loader (libvulkan.so.1), through
//   which our own calls pass, is not named.

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libvulkan_\n";
}
#endif
