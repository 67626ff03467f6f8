#pragma once
// The error manager the JPEG reader and writer give libjpeg. libjpeg reports
// errors by longjmp, so the calls into it sit in functions whose frames hold
// nothing with a destructor and that start with setjmp(err.jump).

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>

namespace kyr_io {

struct LibjpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Keeps the message and jumps back to the caller's setjmp.
[[noreturn]] inline void libjpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<LibjpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

inline void libjpeg_ignore_message(j_common_ptr, int) {}

// Errors jump back, warnings and trace messages are dropped.
inline jpeg_error_mgr* use_libjpeg_errors(LibjpegErrors& err) {
  jpeg_std_error(&err.base);
  err.base.error_exit = libjpeg_error_exit;
  err.base.emit_message = libjpeg_ignore_message;
  return &err.base;
}

}  // namespace kyr_io
