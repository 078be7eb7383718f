#include "base/lazy_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/errors.h"

namespace varnek {
namespace {

TEST(LazyLibrary, CallsTheFunctionOfTheLibraryOpened) { EXPECT_EQ(VARNEK_LAZY("libc.so.6", getpid)(), getpid()); }

// A library or a function that is not there is one line naming it, not a crash at the call.
TEST(LazyLibrary, NamesWhatIsMissing) {
  struct Case {
    const char *soname, *symbol, *message;
  };
  for (const Case &c : {Case{"libvarnek-absent.so.1", "f", "cannot load libvarnek-absent.so.1: "},
                        Case{"libc.so.6", "varnek_absent", "cannot find varnek_absent in libc.so.6"}}) {
    try {
      LazySymbol(c.soname, c.symbol);
      ADD_FAILURE() << c.soname << " " << c.symbol << " was found";
    } catch (const SimError &e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace varnek
