#pragma once

// A shared library opened at its first use instead of at the program's start.
// Every library the program is linked against is loaded, relocated and bound
// before main() runs, on every start and before the window's first frame,
// whether the session ever uses it or not: the codecs of formats most sessions
// never open (with the AV1 codecs and the cryptography library behind them)
// are opened through this instead, when a file first needs them.

#include <dlfcn.h>

#include <string>

namespace kyr_core {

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

// A table of a library's functions, bound from the library `soname` by
// `bind_each(library, table)`; its `error` member holds the loader's reason
// when the library or any of its functions is missing. With an X-macro list
// of the functions, `bind_each` is the list over KYR_LATE_BIND.
template <typename Table, typename BindEach>
Table late_table(const char* soname, BindEach bind_each) {
  LateLibrary library(soname);
  Table table;
  bind_each(library, table);
  if (!library.loaded()) table.error = library.error();
  return table;
}

// Binds the member `name` of `table` to the function of that name in `library`.
#define KYR_LATE_BIND(name) library.bind(table.name, #name);

}  // namespace kyr_core
