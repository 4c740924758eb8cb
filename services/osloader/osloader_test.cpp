#include "osloader/osloader.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "kav/kav.h"

namespace {

int LocalFunction() { return 1; }
int localData = 0;

TEST(OsLoaderTest, RecordsTheLibraryContainingTheAddress) {
  // The platform library is another module than this test program.
  const void* platform = reinterpret_cast<const void*>(&KAV::Feature::MultipleSequences);
  const void* self = reinterpret_cast<const void*>(&LocalFunction);
  EXPECT_FALSE(ThreadLibraryCallsDisabled(self));
  EXPECT_FALSE(ThreadLibraryCallsDisabled(nullptr));
  EXPECT_FALSE(DisableThreadLibraryCalls(nullptr));
  int onTheStack = 0;
  EXPECT_FALSE(DisableThreadLibraryCalls(&onTheStack)) << "no library contains a stack address";

  EXPECT_TRUE(DisableThreadLibraryCalls(self));
  // Any other address inside the same module answers the same.
  EXPECT_TRUE(ThreadLibraryCallsDisabled(&localData));
  EXPECT_TRUE(ThreadLibraryCallsDisabled(self));
  EXPECT_FALSE(ThreadLibraryCallsDisabled(platform));
}

}  // namespace
