// Test main of the web layer: the libraries and the interface registration start in the
// program's order before the first test; the fake implementation stands in for the real one so
// that the routing tests do not depend on the machine's key software.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BsLibrary.h"
#include "Ixar_Interface.h"
#include "WebTestSupport.h"
#include "XmlLibrary.h"

namespace {

class WebEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    BsLibraryStartup();
    XmlLibraryStartup();
    Ixar_InterfaceStartup();
    RegisterFakeImplementation();
  }
  void TearDown() override {
    XmlLibraryShutdown();
    BsLibraryShutdown();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WebEnvironment);
  return RUN_ALL_TESTS();
}
