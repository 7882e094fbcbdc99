// The invocation registry: the interfaces that the SOAP runtime publishes, with the description
// of their operations, and the classes that implement them.
//
// An interface is registered once with its metadata (name, declaring unit, identifier and the
// operations with their parameters); its namespace, unless given, is "urn:" + unit name + "-" +
// interface name, and the SOAP action of an operation is the namespace, "#" and the operation's
// name. A class is registered with the interfaces it implements; the runtime creates a fresh
// instance of it for every call. Registration happens at start-up; afterwards the registry is
// only read, so lookups take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <variant>
#include <vector>

#include "Invokable.h"

// The wire types the runtime converts (XML schema names in comments).
enum TSoapType : uint8_t {
  stBoolean,        // xsd:boolean
  stUnsignedShort,  // xsd:unsignedShort, 16-bit unsigned
  stUnsignedLong,   // xsd:unsignedLong, 64-bit unsigned, decimal
  stString,         // xsd:string
};

using TSoapValue = std::variant<std::monostate, bool, uint16_t, uint64_t, std::u16string>;

struct TIntfParamEntry {
  std::u16string Name;
  TSoapType Type = stString;
  bool Out = false;  // an out parameter: written into the response, not read from the request
};

// The values of one call: Params by the index of the operation's parameters, and the result.
struct TSoapCall {
  std::vector<TSoapValue> Params;
  TSoapValue Result;
};

using TIntfMethodInvoker = std::function<void(IInvokable& AObject, TSoapCall& ACall)>;

struct TIntfMethEntry {
  std::u16string Name;
  std::vector<TIntfParamEntry> Params;
  TSoapType ResultType = stBoolean;
  // Calls the operation on an instance of the interface: takes the in values from the call and
  // stores the out values and the result into it.
  TIntfMethodInvoker Invoke;
};

struct TIntfMetaData {
  std::u16string Name;      // the interface's name
  std::u16string UnitName;  // the unit that declares it
  std::u16string IID;       // its identifier, "{...}"
  std::vector<TIntfMethEntry> Methods;
};

struct TInterfaceEntry {
  TIntfMetaData Info;
  std::u16string Namespace;
  std::u16string WSDLEncoding;
  std::u16string Documentation;
  std::u16string ExtName;  // the name under which it is published (the interface's name when empty)
  std::type_index Type{typeid(void)};

  const std::u16string& PublishedName() const { return ExtName.empty() ? Info.Name : ExtName; }
  std::u16string SoapAction(const TIntfMethEntry& AMethod) const { return Namespace + u"#" + AMethod.Name; }
  const TIntfMethEntry* FindMethod(std::u16string_view AName) const;
};

// One instance created for one call: owns the object, and gives the interface to call.
class TInvokableInstance {
public:
  TInvokableInstance() = default;
  TInvokableInstance(std::shared_ptr<void> AObject, IInvokable* AIntf) : FObject(std::move(AObject)), FIntf(AIntf) {}
  explicit operator bool() const { return FIntf != nullptr; }
  IInvokable& Intf() const { return *FIntf; }

private:
  std::shared_ptr<void> FObject;
  IInvokable* FIntf = nullptr;
};

class TInvokableClassRegistry {
public:
  // Registers interface I (which derives from IInvokable). Empty texts take their defaults.
  // Registering the same interface again replaces the earlier entry.
  template <class I>
  void RegisterInterface(TIntfMetaData AInfo, std::u16string ANamespace = {}, std::u16string AWSDLEncoding = {},
                         std::u16string ADoc = {}, std::u16string AExtName = {}) {
    static_assert(std::is_base_of_v<IInvokable, I>, "an invokable interface derives from IInvokable");
    DoRegisterInterface(std::type_index(typeid(I)), std::move(AInfo), std::move(ANamespace), std::move(AWSDLEncoding),
                        std::move(ADoc), std::move(AExtName));
  }

  // Registers class T as the implementation of the interfaces I... (at least one). T must be
  // default-constructible; a new T is made for each call.
  template <class T, class... I>
  void RegisterInvokableClass() {
    static_assert(sizeof...(I) > 0, "name the interfaces the class implements");
    static_assert((std::is_base_of_v<I, T> && ...), "the class must implement each interface");
    (DoRegisterClass(std::type_index(typeid(I)),
                     [] {
                       auto Object = std::make_shared<T>();
                       IInvokable* Intf = static_cast<I*>(Object.get());
                       return TInvokableInstance(std::shared_ptr<void>(Object), Intf);
                     }),
     ...);
  }

  // Lookups; null when nothing matches. Namespaces and names compare exactly.
  const TInterfaceEntry* FindByNamespace(std::u16string_view ANamespace) const;
  const TInterfaceEntry* FindByName(std::u16string_view AName) const;
  std::vector<const TInterfaceEntry*> Interfaces() const;
  bool HasImplementation(const TInterfaceEntry& AEntry) const;
  // A new instance of the class registered for the interface; empty when there is none.
  TInvokableInstance CreateInstance(const TInterfaceEntry& AEntry) const;

private:
  using TFactory = TInvokableInstance (*)();
  struct TClassEntry {
    std::type_index Intf;
    TFactory Create;
  };
  void DoRegisterInterface(std::type_index AType, TIntfMetaData AInfo, std::u16string ANamespace,
                           std::u16string AWSDLEncoding, std::u16string ADoc, std::u16string AExtName);
  void DoRegisterClass(std::type_index AIntf, TFactory ACreate);

  std::vector<std::unique_ptr<TInterfaceEntry>> FInterfaces;
  std::vector<TClassEntry> FClasses;
};

// The process-wide registry.
TInvokableClassRegistry& InvRegistry();
