// Test main of the XML library: the library's start-up runs before the first test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "XmlLibrary.h"

namespace {

class XmlLibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override { XmlLibraryStartup(); }
  void TearDown() override { XmlLibraryShutdown(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XmlLibraryEnvironment);
  return RUN_ALL_TESTS();
}
