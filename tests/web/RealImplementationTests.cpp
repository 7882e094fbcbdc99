// The web module with the real IZoruNetLicenseInfo implementation: what the operations answer
// reaches the client unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ixar_Implementation.h"
#include "Ixar_WM.h"
#include "WebTestSupport.h"
#include "web/http/IdHTTPWebBrokerBridge.h"
#include "web/soap/InvokeRegistry.h"

using ::testing::HasSubstr;

namespace {

class RealImplementationTest : public RealServerTest {};

TEST_F(RealImplementationTest, ReadDriverInfoAnswerArrivesUnchanged) {
  std::u16string Direct;
  const bool DirectResult = TZoruNetLicenseInfo().ReadDriverInfo(Direct);
  const THttpResult R = Call("ReadDriverInfo", {});
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), DirectResult ? "true" : "false");
  EXPECT_EQ(ElementText(R.Body, "Info"), ToU8(Direct));
}

TEST_F(RealImplementationTest, ReadC2VOfAKindNotServedIsFalseWithTheErrorText) {
  for (const char* Kind : {"7", "65535"}) {
    SCOPED_TRACE(Kind);
    const THttpResult R = Call("ReadC2V", {{"KeyType", Kind}, {"KeyID", "1"}});
    ASSERT_EQ(R.Status, 200) << R.Body;
    EXPECT_EQ(ElementText(R.Body, "return"), "false");
    EXPECT_EQ(ElementText(R.Body, "C2V"), "Error reading info.");
  }
}

TEST_F(RealImplementationTest, ReadC2VAnswerArrivesUnchanged) {
  std::u16string Direct;
  const bool DirectResult = TZoruNetLicenseInfo().ReadC2V(0, 1, Direct);
  const THttpResult R = Call("ReadC2V", {{"KeyType", "0"}, {"KeyID", "1"}});
  ASSERT_EQ(R.Status, 200) << R.Body;
  EXPECT_EQ(ElementText(R.Body, "return"), DirectResult ? "true" : "false");
  EXPECT_EQ(ElementText(R.Body, "C2V"), ToU8(Direct));
}

}  // namespace
