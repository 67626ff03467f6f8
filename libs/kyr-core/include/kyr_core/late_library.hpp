#pragma once

// A codec library opened at its first use instead of at the program's start.
// The AVIF and JPEG XL decoders bring some thirty shared libraries with them
// (the AV1 decoders and encoders, their helpers): loaded and bound before
// main() they cost every start, the window's first frame included, for
// formats most sessions never open.

#include <dlfcn.h>

#include <string>

namespace kyr_io {

class LateLibrary {
 public:
  // Opens the library by its soname; error() tells why when it cannot.
  explicit LateLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = failure(soname);
  }
  // Never closed: functions bound from it may run until the process ends.
  LateLibrary(const LateLibrary&) = delete;
  LateLibrary& operator=(const LateLibrary&) = delete;

  // Binds the function `name` into `to`; false, the reason kept, when it is missing.
  template <typename Function>
  bool bind(Function*& to, const char* name) {
    to = nullptr;
    if (!handle_) return false;
    to = reinterpret_cast<Function*>(dlsym(handle_, name));
    if (!to && error_.empty()) error_ = failure(name);
    return to != nullptr;
  }

  bool loaded() const { return error_.empty(); }
  // Why the library or one of its functions could not be had, as the loader says it.
  const std::string& error() const { return error_; }

 private:
  static std::string failure(const char* what) {
    const char* reason = dlerror();
    return reason ? std::string(reason) : std::string(what) + " is missing";
  }

  void* handle_;
  std::string error_;
};

}  // namespace kyr_io
