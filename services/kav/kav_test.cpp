#include "kav/kav.h"

#include <gtest/gtest.h>

#include "qelcore/settings.h"

namespace {

// The environment variable is checked in qelcore/environment_test.cpp.
TEST(KavTest, SetterSwitchesMultipleSequences) {
  qelcore::settings::SetMultipleSequences(true);
  EXPECT_TRUE(KAV::Feature::MultipleSequences());
  qelcore::settings::SetMultipleSequences(false);
  EXPECT_FALSE(KAV::Feature::MultipleSequences());
}

}  // namespace
