// Test main of the service: the libraries and then the service's units start in the program's
// order before the first test; the libraries stop in reverse order after the last.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BsLibrary.h"
#include "Ixar_Implementation.h"
#include "Ixar_Interface.h"
#include "LicLicenseNetServicePort.h"
#include "XmlLibrary.h"

namespace {

class ServiceEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    BsLibraryStartup();
    XmlLibraryStartup();
    LicLicenseNetServicePortStartup();
    Ixar_InterfaceStartup();
    Ixar_ImplementationStartup();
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
