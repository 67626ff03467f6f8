/*
 * Binds the libtiff function table once, on the first call, and hands out that same table
 * afterwards, with the reason for a failed load inside.
 */
#include "tiff_library.hpp"

#include "kyr_core/late_library.hpp"

namespace kyr_io {

const LibTiff& libtiff() {
  static const LibTiff bound = [] {
    LibTiff bound_table = kyr_core::late_table<LibTiff>(
        KYR_TIFF_SONAME, [](kyr_core::LateLibrary& library, LibTiff& table) { KYR_LIBTIFF_FUNCTIONS(KYR_LATE_BIND) });
    if (!bound_table.error.empty())
      bound_table.error = "the TIFF library could not be loaded (" + bound_table.error + ")";
    return bound_table;
  }();
  return bound;
}

}  // namespace kyr_io
