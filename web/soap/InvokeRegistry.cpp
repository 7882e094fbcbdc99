/*
 * Keeps registered interface entries and class factories in two lists, both matched by the
 * interface's type_index and searched linearly in registration order. Registering a type that is
 * already present replaces its entry in place rather than adding a second one. CreateInstance
 * looks up the factory registered for an entry's type and runs it.
 */
#include "InvokeRegistry.h"

const TIntfMethEntry* TInterfaceEntry::FindMethod(std::u16string_view AName) const {
  for (const auto& M : Info.Methods)
    if (M.Name == AName) return &M;
  return nullptr;
}

void TInvokableClassRegistry::DoRegisterInterface(std::type_index AType, TIntfMetaData AInfo,
                                                  std::u16string ANamespace, std::u16string AWSDLEncoding,
                                                  std::u16string ADoc, std::u16string AExtName) {
  auto Entry = std::make_unique<TInterfaceEntry>();
  Entry->Type = AType;
  // The default must be built before AInfo is moved on the next line; for example, unit "Svc" and
  // interface "IFoo" give "urn:Svc-IFoo".
  if (ANamespace.empty()) ANamespace = u"urn:" + AInfo.UnitName + u"-" + AInfo.Name;
  Entry->Info = std::move(AInfo);
  Entry->Namespace = std::move(ANamespace);
  Entry->WSDLEncoding = std::move(AWSDLEncoding);
  Entry->Documentation = std::move(ADoc);
  Entry->ExtName = std::move(AExtName);
  for (auto& E : FInterfaces)
    if (E->Type == AType) {
      // Replacing the unique_ptr frees the earlier entry, so any pointer obtained from an earlier
      // lookup no longer refers to a live entry.
      E = std::move(Entry);
      return;
    }
  FInterfaces.push_back(std::move(Entry));
}

void TInvokableClassRegistry::DoRegisterClass(std::type_index AIntf, TFactory ACreate) {
  for (auto& C : FClasses)
    if (C.Intf == AIntf) {
      C.Create = ACreate;
      return;
    }
  FClasses.push_back(TClassEntry{AIntf, ACreate});
}

const TInterfaceEntry* TInvokableClassRegistry::FindByNamespace(std::u16string_view ANamespace) const {
  for (const auto& E : FInterfaces)
    if (E->Namespace == ANamespace) return E.get();
  return nullptr;
}

const TInterfaceEntry* TInvokableClassRegistry::FindByName(std::u16string_view AName) const {
  // This compares the published name, which is ExtName when it is set and the interface's own name
  // otherwise.
  for (const auto& E : FInterfaces)
    if (E->PublishedName() == AName) return E.get();
  return nullptr;
}

std::vector<const TInterfaceEntry*> TInvokableClassRegistry::Interfaces() const {
  std::vector<const TInterfaceEntry*> Result;
  for (const auto& E : FInterfaces) Result.push_back(E.get());
  return Result;
}

bool TInvokableClassRegistry::HasImplementation(const TInterfaceEntry& AEntry) const {
  for (const auto& C : FClasses)
    if (C.Intf == AEntry.Type) return true;
  return false;
}

TInvokableInstance TInvokableClassRegistry::CreateInstance(const TInterfaceEntry& AEntry) const {
  for (const auto& C : FClasses)
    if (C.Intf == AEntry.Type) return C.Create();
  // With no class registered for the interface, this returns an empty instance, which tests false.
  return {};
}

TInvokableClassRegistry& InvRegistry() {
  // A function-local static, created on the first call.
  static TInvokableClassRegistry Registry;
  return Registry;
}
