#include "tiff_library.hpp"

#include "kyr_core/late_library.hpp"

namespace kyr_io {

const LibTiff& libtiff() {
  static const LibTiff bound = [] {
    static kyr_core::LateLibrary library(KYR_TIFF_SONAME);
    LibTiff f;
#define KYR_LIBTIFF_BIND(name) library.bind(f.name, #name);
    KYR_LIBTIFF_FUNCTIONS(KYR_LIBTIFF_BIND)
#undef KYR_LIBTIFF_BIND
    if (!library.loaded()) f.error = "the TIFF library could not be loaded (" + library.error() + ")";
    return f;
  }();
  return bound;
}

}  // namespace kyr_io
