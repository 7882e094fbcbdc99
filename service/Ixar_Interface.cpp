/*
 * Describes IZoruNetLicenseInfo to the invocation registry: its name, unit and IID, and for each
 * operation its parameters, result type and an Invoke thunk. Each thunk casts the target object to
 * the interface, passes the call's in parameters by index, then moves the out string into its
 * parameter slot and the boolean into the call's result.
 */
#include "Ixar_Interface.h"

#include <atomic>
#include <utility>

#include "web/soap/InvokeRegistry.h"

void Ixar_InterfaceStartup() {
  static std::atomic<bool> Done{false};
  // exchange sets the flag and returns its old value, so only the first caller, even among
  // concurrent callers, registers.
  if (Done.exchange(true)) return;

  TIntfMetaData Info;
  Info.Name = u"IZoruNetLicenseInfo";
  Info.UnitName = u"Ixar_Interface";
  Info.IID = IZoruNetLicenseInfoIID;

  TIntfMethEntry ReadC2V;
  ReadC2V.Name = u"ReadC2V";
  // Params[0] and Params[1] in the thunk are read by these positions and types.
  ReadC2V.Params = {{u"KeyType", stUnsignedShort, false}, {u"KeyID", stUnsignedLong, false}, {u"C2V", stString, true}};
  ReadC2V.ResultType = stBoolean;
  ReadC2V.Invoke = [](IInvokable& AObject, TSoapCall& ACall) {
    auto& Intf = static_cast<IZoruNetLicenseInfo&>(AObject);
    std::u16string C2V;
    const bool Result = Intf.ReadC2V(std::get<uint16_t>(ACall.Params[0]), std::get<uint64_t>(ACall.Params[1]), C2V);
    ACall.Params[2] = std::move(C2V);
    ACall.Result = Result;
  };

  TIntfMethEntry ReadDriverInfo;
  ReadDriverInfo.Name = u"ReadDriverInfo";
  ReadDriverInfo.Params = {{u"Info", stString, true}};
  ReadDriverInfo.ResultType = stBoolean;
  ReadDriverInfo.Invoke = [](IInvokable& AObject, TSoapCall& ACall) {
    auto& Intf = static_cast<IZoruNetLicenseInfo&>(AObject);
    std::u16string InfoText;
    const bool Result = Intf.ReadDriverInfo(InfoText);
    ACall.Params[0] = std::move(InfoText);
    ACall.Result = Result;
  };

  Info.Methods.push_back(std::move(ReadC2V));
  Info.Methods.push_back(std::move(ReadDriverInfo));
  InvRegistry().RegisterInterface<IZoruNetLicenseInfo>(std::move(Info), u"", u"", u"", u"");
}
