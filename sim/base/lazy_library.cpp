#include "base/lazy_library.h"

#include <dlfcn.h>

#include <string>

#include "base/errors.h"

namespace varnek {

void *LazySymbol(const char *soname, const char *symbol) {
  // Never closed: a library, once opened, stays for the process, as one linked in would.
  void *lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) throw SimError(std::string("cannot load ") + dlerror());  // it names the library
  void *f = dlsym(lib, symbol);
  if (!f) throw SimError(std::string("cannot find ") + symbol + " in " + soname);
  return f;
}

}  // namespace varnek
