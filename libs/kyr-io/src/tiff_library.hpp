#pragma once

// The functions of libtiff the TIFF reader and writer call, bound when a TIFF
// is first read or written: the library and the codecs it brings (JBIG, LERC,
// LZMA) are not loaded and relocated at every start, before its first frame.

#include <tiffio.h>

#include <string>

namespace kyr_io {

// clang-format off
#define KYR_LIBTIFF_FUNCTIONS(X) \
  X(TIFFClientOpenExt) X(TIFFClose) X(TIFFComputeStrip) X(TIFFComputeTile) X(TIFFGetField) \
  X(TIFFGetFieldDefaulted) X(TIFFGetStrileByteCount) X(TIFFGetStrileOffset) X(TIFFIsCODECConfigured) X(TIFFIsTiled) \
  X(TIFFNumberOfStrips) X(TIFFNumberOfTiles) X(TIFFMergeFieldInfo) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) \
  X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetMaxSingleMemAlloc) \
  X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFRGBAImageBegin) X(TIFFRGBAImageEnd) X(TIFFRGBAImageGet) \
  X(TIFFRGBAImageOK) X(TIFFReadEncodedStrip) X(TIFFReadEncodedTile) X(TIFFReadScanline) X(TIFFScanlineSize) \
  X(TIFFSetField) X(TIFFStripSize) X(TIFFTileRowSize) X(TIFFTileSize) X(TIFFWriteDirectory) X(TIFFWriteEncodedStrip)
// clang-format on

struct LibTiff {
#define KYR_LIBTIFF_POINTER(name) decltype(&::name) name = nullptr;
  KYR_LIBTIFF_FUNCTIONS(KYR_LIBTIFF_POINTER)
#undef KYR_LIBTIFF_POINTER
  // Why the library could not be had, in a sentence's words; empty when every function is bound.
  std::string error;
};

// Bound at the first call, from any thread.
const LibTiff& libtiff();

}  // namespace kyr_io
