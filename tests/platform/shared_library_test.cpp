// Loading a shared library by name and finding symbols in it, on the POSIX
// side.
#include <gtest/gtest.h>

#include <string>

#include "platform/shared_library.hpp"

namespace pull::platform {
namespace {

// The address is cast to a function taking nothing and returning a C string, the type
// `zlibVersion` is called as. The check asks only that the text begin with "1.".
TEST(SharedLibrary, FindsAFunctionAndCallsIt) {
  const auto library = shared_library::open("libz.so.1");
  ASSERT_TRUE(library) << library.error().message();
  const auto address = library->find_symbol("zlibVersion");
  ASSERT_TRUE(address) << address.error().message();
  const auto version = reinterpret_cast<const char* (*)()>(*address);
  EXPECT_TRUE(std::string(version()).starts_with("1.")) << version();
}

// Each failure message is the action and the names involved, then ": ", then the loader's own
// text. The test matches only a prefix and a substring of that text, so different loader wording
// elsewhere in it still passes.
TEST(SharedLibrary, FailuresNameTheLibraryAndGiveTheLoadersReason) {
  const auto missing = shared_library::open("libpull-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("cannot load libpull-no-such-library.so.1: ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos) << missing.error().message();

  const auto library = shared_library::open("libz.so.1");
  ASSERT_TRUE(library) << library.error().message();
  const auto symbol = library->find_symbol("pull_no_such_symbol");
  ASSERT_FALSE(symbol);
  EXPECT_TRUE(symbol.error().message().starts_with("cannot find pull_no_such_symbol in libz.so.1: ")) << symbol.error().message();
  EXPECT_NE(symbol.error().message().find("undefined symbol"), std::string::npos) << symbol.error().message();
}

}  // namespace
}  // namespace pull::platform
