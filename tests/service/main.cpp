// Test main of the service: the libraries start in the program's order before the first test
// and stop in reverse order after the last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BsLibrary.h"
#include "XmlLibrary.h"

namespace {

class ServiceEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    BsLibraryStartup();
    XmlLibraryStartup();
  }
  void TearDown() override {
    XmlLibraryShutdown();
    BsLibraryShutdown();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);
  return RUN_ALL_TESTS();
}
