// Test program of the base library: the library is started once before all tests and shut
// down after them, as the program entry does.
#include <gtest/gtest.h>

#include "BsLibrary.h"

namespace {

class BaseLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override { BsLibraryStartup(); }
  void TearDown() override { BsLibraryShutdown(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new BaseLibraryEnvironment);
  return RUN_ALL_TESTS();
}
