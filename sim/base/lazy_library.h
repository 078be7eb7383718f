// The libraries only some runs use (PLplot and libpng for the plot, libsndfile and libsamplerate
// for recordings, libdw for source lines, FFTW for the sensor's transform, libelf for an image)
// are opened at their first call, not when the process starts: loading them all was most of a
// short run's start.
#pragma once

namespace varnek {

// The address of `symbol` in the shared library `soname`, opened if it is not yet. Throws
// SimError, naming both, when either cannot be found.
void *LazySymbol(const char *soname, const char *symbol);

}  // namespace varnek

// The function `fn`, declared by its library's header, from the library `soname`: a pointer of
// the header's own type, looked up once for each place that calls it.
#define VARNEK_LAZY(soname, fn)                                                                 \
  ([] {                                                                                         \
    static const auto f = reinterpret_cast<decltype(&::fn)>(::varnek::LazySymbol(soname, #fn)); \
    return f;                                                                                   \
  }())
