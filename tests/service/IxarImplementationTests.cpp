#include <gtest/gtest.h>

#include "Ixar_Implementation.h"
#include "web/soap/InvokeRegistry.h"

// The runtime finds the class for the interface and makes a fresh instance for each call.
TEST(Ixar_Implementation, RegisteredAsTheImplementingClass) {
  // The test main has run the start-up; a second run changes nothing.
  Ixar_ImplementationStartup();
  const TInterfaceEntry* Entry = InvRegistry().FindByName(u"IZoruNetLicenseInfo");
  ASSERT_NE(Entry, nullptr);
  EXPECT_TRUE(InvRegistry().HasImplementation(*Entry));
  TInvokableInstance One = InvRegistry().CreateInstance(*Entry);
  TInvokableInstance Two = InvRegistry().CreateInstance(*Entry);
  ASSERT_TRUE(One);
  ASSERT_TRUE(Two);
  EXPECT_NE(&One.Intf(), &Two.Intf());
  auto* Impl = dynamic_cast<TZoruNetLicenseInfo*>(&One.Intf());
  ASSERT_NE(Impl, nullptr);
  std::u16string C2V;
  EXPECT_FALSE(Impl->ReadC2V(7, 1, C2V));
  EXPECT_EQ(C2V, u"Error reading info.");
}
