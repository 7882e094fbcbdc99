// The root classes of the base library's objects.
//
// TBsUnknown stands behind the IInterface contract with an optional reference count: a class
// turns counting on through its instance flags; otherwise its instances are not counted and are
// freed by their owner. TBsObject adds nested change brackets with two change events, an
// optional 128-bit instance identifier, a free tag, an object state, class flags by which a
// class level declares which of the streaming, assigning and comparing interfaces it leaves out,
// the base of Assign and Differs, and the check that every class level overrides those
// operations exactly as its own class flags say.
//
// Classes as values. Every class of the family has one static descriptor (TBsClass, reached
// through C::StaticClass() or an instance's ClassType()) that knows the class's name, its
// parent, its instance flags, the class flags it declares itself and which of Assign, Differs,
// Load and Store it overrides. A class declares itself with BS_CLASS(C, Parent) in its body and
// BS_CLASS_IMPL(C, Parent) in its source file; the descriptor finds the overrides by itself.
//
// Creating objects. Constructors of the family are protected; an object is created as
// TBsInstance<C> (on the stack, as a member) or with BsCreate<C>(...) (on the heap). The
// instance wrapper hands the class to the root before any constructor runs (so instance flags
// and the class are known during construction), runs AfterConstruction when the outermost
// constructor has finished and BeforeDestruction before the first destructor runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "BsCommonList.h"
#include "BsTypes.h"
#include "os/Platform.h"
#include "runtime/Streams.h"

// ---------------------------------------------------------------------------------------------
// Small sets of enumerators (flag n is bit n).

template <class E>
class TBsEnumSet {
public:
  constexpr TBsEnumSet() = default;
  constexpr TBsEnumSet(std::initializer_list<E> Items) {
    for (E I : Items) FBits |= Bit(I);
  }
  constexpr bool Contains(E Item) const { return (FBits & Bit(Item)) != 0; }
  // Every member of Other is also a member of this set.
  constexpr bool ContainsAll(TBsEnumSet Other) const { return (FBits & Other.FBits) == Other.FBits; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TBsEnumSet& Include(E Item) {
    FBits |= Bit(Item);
    return *this;
  }
  constexpr uint32_t Bits() const { return FBits; }
  friend constexpr bool operator==(TBsEnumSet A, TBsEnumSet B) { return A.FBits == B.FBits; }

private:
  static constexpr uint32_t Bit(E Item) { return uint32_t(1) << uint32_t(Item); }
  uint32_t FBits = 0;
};

enum TBsInstanceFlag : uint8_t {
  bsInstanceFlagRefCounted,  // instances are reference-counted
  bsInstanceFlagHasID,       // instances carry a GUID
};
using TBsInstanceFlags = TBsEnumSet<TBsInstanceFlag>;

enum TBsClassFlag : uint8_t {
  bsClassFlagNoStreamInterface,   // the level implements no Load/Store of its own
  bsClassFlagNoAssignInterface,   // the level implements no Assign of its own
  bsClassFlagNoDiffersInterface,  // the level implements no Differs of its own
};
using TBsClassFlags = TBsEnumSet<TBsClassFlag>;

enum TBsObjectState : uint8_t {
  bsObjectStateConstructing,
  bsObjectStateRegular,
  bsObjectStateDestructing,
};

// The operations whose overriding the class flags govern.
enum TBsClassMethod : uint8_t {
  bsClassMethodAssign,
  bsClassMethodDiffers,
  bsClassMethodLoad,
  bsClassMethodStore,
};
using TBsClassMethods = TBsEnumSet<TBsClassMethod>;

// ---------------------------------------------------------------------------------------------
// Class descriptors

struct TBsClass;
using TBsClassRef = const TBsClass*;

struct TBsClass {
  // The class's name, as "TBsObject".
  const char16_t* Name = u"";
  // The parent class; null for the root.
  TBsClassRef Parent = nullptr;
  // TBsObject or one of its descendants.
  bool IsObjectClass = false;
  // The instance flags of the class (InstanceFlags), answered from the class alone.
  TBsInstanceFlags InstanceFlags;
  // The class operation ClassFlags as the class answers it (inherited when not overridden).
  TBsClassFlags (*ClassFlags)() = nullptr;
  // Whether this class level overrides ClassFlags itself.
  bool OverridesClassFlags = false;
  // The operations this class level overrides itself.
  TBsClassMethods Overrides;
  // Class operations of the stream identity; Self is the class the operation is asked of.
  TASCIIString (*GetClassStreamID)(TBsClassRef Self) = nullptr;
  void (*GetAlternativeClassStreamIDs)(TBsClassRef Self, int32_t Index, TASCIIString& ID, bool& Valid) = nullptr;

  // Whether this class is Ancestor or descends from it.
  bool InheritsFrom(TBsClassRef Ancestor) const;
};

// The class flags that a class level declares itself: for a class outside the TBsObject
// family the empty set; for TBsObject its ClassFlags; for any other class its ClassFlags when
// the class overrides ClassFlags, else the empty set. Class flags are not inherited here.
TBsClassFlags OwnClassFlags(TBsClassRef Class);

class TBsObject;

// Declares a class of the family inside its body.
#define BS_CLASS(C, P)                             \
public:                                            \
  using TBsThisClass = C;                          \
  using inherited = P;                             \
  static const TBsClass& StaticClass();

// Defines the descriptor of a class declared with BS_CLASS (in its source file).
#define BS_CLASS_IMPL(C, P)                                         \
  const TBsClass& C::StaticClass() {                                \
    static const TBsClass Cls = BsMakeClass<C, P>(u"" #C);          \
    return Cls;                                                     \
  }

// Whether class C itself declares the operation (rather than inheriting it).
template <class C>
constexpr bool BsDeclaresAssign = std::is_same_v<decltype(&C::Assign), TBsFlags (C::*)(TBsObject*, intptr_t)>;
template <class C>
constexpr bool BsDeclaresDiffers = std::is_same_v<decltype(&C::Differs), TBsFlags (C::*)(TBsObject*, intptr_t)>;
// Load and Store of the polymorphic classes (TBsPolymorphicObject and its descendants).
template <class C>
constexpr bool BsDeclaresLoad = std::is_same_v<decltype(&C::Load), void (C::*)(TStream&, intptr_t)>;
template <class C>
constexpr bool BsDeclaresStore = std::is_same_v<decltype(&C::Store), void (C::*)(TStream&, intptr_t)>;

// Builds the descriptor of C, a descendant of TBsObject with parent P.
template <class C, class P>
TBsClass BsMakeClass(const char16_t* Name) {
  static_assert(std::is_base_of_v<P, C>, "the parent must be a base class");
  TBsClass Cls;
  Cls.Name = Name;
  Cls.Parent = &P::StaticClass();
  Cls.IsObjectClass = true;
  Cls.InstanceFlags = C::InstanceFlags();
  Cls.ClassFlags = &C::ClassFlags;
  Cls.OverridesClassFlags = &C::ClassFlags != &P::ClassFlags;
  if constexpr (BsDeclaresAssign<C>) Cls.Overrides.Include(bsClassMethodAssign);
  if constexpr (BsDeclaresDiffers<C>) Cls.Overrides.Include(bsClassMethodDiffers);
  if constexpr (BsDeclaresLoad<C>) Cls.Overrides.Include(bsClassMethodLoad);
  if constexpr (BsDeclaresStore<C>) Cls.Overrides.Include(bsClassMethodStore);
  Cls.GetClassStreamID = &C::GetClassStreamID;
  Cls.GetAlternativeClassStreamIDs = &C::GetAlternativeClassStreamIDs;
  return Cls;
}

// ---------------------------------------------------------------------------------------------
// TBsUnknown

class TBsUnknown : public virtual IInterface {
public:
  using TBsThisClass = TBsUnknown;
  static const TBsClass& StaticClass();

  TBsUnknown(const TBsUnknown&) = delete;
  TBsUnknown& operator=(const TBsUnknown&) = delete;
  virtual ~TBsUnknown();

  // The instance's class.
  TBsClassRef ClassType() const { return FClassType; }
  const char16_t* ClassName() const { return FClassType->Name; }
  // Instance flags of the class: none at this level.
  static TBsInstanceFlags InstanceFlags() { return {}; }

  // -1: not counted; 0 or more: the number of counted references.
  int32_t RefCount() const { return FRefCount.load(); }

  // Known interfaces: IInterface; descendants add theirs. Obj receives the interface, counted
  // through _AddRef, and the result is 0; otherwise Obj is null and the result E_NOINTERFACE.
  int32_t QueryInterface(const TGUID& IID, void** Obj) override;
  // Counted objects: the count after the change. Not counted: -1, nothing changes.
  int32_t _AddRef() override;
  // The object frees itself when its count reaches 0.
  int32_t _Release() override;

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

protected:
  // Every object is created as TBsInstance<C>, which passes the class C.
  explicit TBsUnknown(const TBsClass& Class);
  // Only for the base-object constructors of descendants: the instance wrapper constructs the
  // root with the class before any of them runs.
  TBsUnknown();

private:
  TBsClassRef FClassType;
  std::atomic<int32_t> FRefCount;
};

// ---------------------------------------------------------------------------------------------
// TBsObject

// A change handler bound to a receiver: assigned when its code is set; equal when code and
// receiver are equal. Bind<&R::Method>(Receiver) binds a member function.
struct TEventBsObjectChange {
  void (*Code)(void* Receiver, TBsObject* Sender, TBsFlags Changes) = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  void operator()(TBsObject* Sender, const TBsFlags& Changes) const { Code(Data, Sender, Changes); }
  friend bool operator==(const TEventBsObjectChange& A, const TEventBsObjectChange& B) {
    return A.Code == B.Code && A.Data == B.Data;
  }

  template <auto Method, class R>
  static TEventBsObjectChange Bind(R* Receiver) {
    TEventBsObjectChange E;
    E.Code = [](void* Data, TBsObject* Sender, TBsFlags Changes) { (static_cast<R*>(Data)->*Method)(Sender, Changes); };
    E.Data = Receiver;
    return E;
  }
};

class TBsObject : public virtual TBsUnknown {
public:
  using TBsThisClass = TBsObject;
  using inherited = TBsUnknown;
  static const TBsClass& StaticClass();

  ~TBsObject() override;

  // Class operations. ClassFlags: none at this level.
  static TBsClassFlags ClassFlags() { return {}; }
  // The class name as a TASCIIString.
  static TASCIIString GetClassStreamID(TBsClassRef Self);
  // Former identifiers by index: none at this level (ID empty, Valid false).
  static void GetAlternativeClassStreamIDs(TBsClassRef Self, int32_t Index, TASCIIString& ID, bool& Valid);

  void AfterConstruction() override;
  void BeforeDestruction() override;

  TBsObjectState ObjectState() const { return FObjectState; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }

  // Empty at this level; no operation of the library calls it.
  virtual void Loaded() {}

  // The class name and the object's address: "%s:%8.8x".
  virtual std::u16string InstanceDescription() const;

  // Change brackets. BeginChange opens one and returns the pending set; EndChange closes one
  // and returns the pending set; the outermost EndChange with pending flags empties the
  // pending set and then reports it through DoChange.
  virtual TBsFlags BeginChange();
  virtual TBsFlags EndChange();
  virtual void DoWillChange(const TBsFlags& Changes);
  virtual void DoChange(const TBsFlags& Changes);
  int32_t ChangeLocks() const { return FChangeLocks; }
  const TBsFlags& ChangeChanges() const { return FChangeChanges; }

  const TEventBsObjectChange& OnWillChange() const { return FOnWillChange; }
  const TEventBsObjectChange& OnChange() const { return FOnChange; }
  // A handler may be set when clearing, when none is set, or when it equals the one set;
  // replacing a set handler by another fails a check and keeps the old one.
  void SetOnWillChange(const TEventBsObjectChange& Handler);
  void SetOnChange(const TEventBsObjectChange& Handler);

  // The identifier; only for classes with bsInstanceFlagHasID.
  bool HasInstanceID() const { return FInstanceID != nullptr; }
  TGUID GetInstanceID() const;
  void SetInstanceID(const TGUID& Value);

  // Copies Source's properties into this object and returns the change flags. At this level
  // nothing is copied; the override rule is checked and the empty set returned. Descendants
  // that implement Assign call the inherited one first.
  virtual TBsFlags Assign(TBsObject* Source, intptr_t Param = 0);
  // The differences to From: at this level flag 1 when the classes differ. Descendants report
  // their own differences with higher flag numbers and call the inherited one first.
  virtual TBsFlags Differs(TBsObject* From, intptr_t Param = 0);

  // The override check: every class level from ClassType up to (not including)
  // IntroducingClass must override Method exactly when its own class flags do not contain all
  // of FlagMask (an empty FlagMask: always). A level that does not comply fails check 9 with
  // MessageFormat filled with its name; with an empty MessageFormat it only makes the result
  // false.
  static bool VMTCheckMethodOverrides(TBsClassRef ClassType, TBsClassMethod Method, TBsClassRef IntroducingClass,
                                      std::u16string_view MessageFormat, TBsClassFlags FlagMask);

  // Versioned streaming (the streaming section at the end of this header).
  // Reads this object's TBsObject level from S: the class signature (the class's own or one of
  // its alternatives, else EBsStorageClassMismatch), the level's version (0 to 2) and the
  // identifier block. BsLoad creates an object and runs it; a level that streams declares its
  // own Load that calls the inherited one first, then ReadVersion with its own class.
  void Load(TStream& S);
  // Writes the TBsObject level: signature word, version 2, HasID and the identifier.
  void Store(TStream& S);
  // Reads or writes the version number of the class level Level; the chain of these calls
  // across the levels of one Load or Store is checked (checks 11, 12, 13 and 15).
  int32_t ReadVersion(TStream& S, TBsClassRef Level, int32_t MaxVersion);
  void WriteVersion(TStream& S, TBsClassRef Level, int32_t Version);
  // BsClassSignature of the class stream identifier, and of the alternative identifier Index
  // (Signature is left alone when Valid comes back false).
  virtual uint16_t GetClassSignature() const;
  virtual void GetAlternativeSignatures(int32_t Index, uint16_t& Signature, bool& Valid) const;

protected:
  TBsObject();

  // Adds a flag to the set pending until the outermost change bracket closes.
  void IncludeChange(uint8_t Flag);

  // The class levels whose ReadVersion / WriteVersion ran in the current chain.
  std::vector<TBsClassRef> LoadVersioning;
  std::vector<TBsClassRef> StoreVersioning;

private:
  int32_t FChangeLocks = 0;
  TBsFlags FChangeChanges{};
  int32_t PrivateChangeLocks = 0;
  std::unique_ptr<TGUID> FInstanceID;
  TBsObjectState FObjectState = bsObjectStateConstructing;
  intptr_t FTag = 0;
  TEventBsObjectChange FOnWillChange;
  TEventBsObjectChange FOnChange;
};

// ---------------------------------------------------------------------------------------------
// Creating objects

// The concrete form of every object of class C. It constructs the root with C's descriptor
// before any constructor of C runs, calls AfterConstruction when C's constructor has finished
// and BeforeDestruction before C's destructor runs.
template <class C>
class TBsInstance final : public C {
  static_assert(std::is_same_v<typename C::TBsThisClass, C>, "the class must declare itself with BS_CLASS");

public:
  template <class... A>
  explicit TBsInstance(A&&... Args) : TBsUnknown(C::StaticClass()), C(std::forward<A>(Args)...) {
    this->AfterConstruction();
  }
  ~TBsInstance() override { this->BeforeDestruction(); }
};

// A new object of class C on the heap, owned by the caller. (A reference-counted object is
// freed by its last _Release instead: take it with release().)
template <class C, class... A>
std::unique_ptr<C> BsCreate(A&&... Args) {
  return std::unique_ptr<C>(new TBsInstance<C>(std::forward<A>(Args)...));
}

// ---------------------------------------------------------------------------------------------
// Versioned streaming and polymorphic classes

// The 16-bit signature of a class stream identifier: the low and the high word of BsCRC32
// (initial value 0) over its bytes, exclusive-or'ed. It heads every streamed object.
uint16_t BsClassSignature(const TASCIIString& ID);

// Builds an object of class C from S: the object is created with CreateArgs and then read by
// its Load. When reading fails the object is freed and the error passes on.
template <class C, class... A>
std::unique_ptr<C> BsLoad(TStream& S, A&&... CreateArgs) {
  std::unique_ptr<C> Obj = BsCreate<C>(std::forward<A>(CreateArgs)...);
  Obj->Load(S);
  return Obj;
}

// The base of the classes that are streamed and built by class reference. Its Load and Store
// are virtual and take a parameter; its level stores only its version number (1).
class TBsPolymorphicObject : public TBsObject {
  BS_CLASS(TBsPolymorphicObject, TBsObject)

public:
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }
  ~TBsPolymorphicObject() override;

  // TBsObject's Load, the override check (a level overrides Load exactly when its own class
  // flags leave out bsClassFlagNoStreamInterface), then this level's version (0 or 1).
  virtual void Load(TStream& S, intptr_t Param);
  // TBsObject's Store, the override check, then this level's version 1.
  virtual void Store(TStream& S, intptr_t Param);

  // Registers Class under its class stream identifier and under each of its alternatives.
  static void RegisterClass(TBsClassRef Class);

protected:
  // Param is not used at this level.
  explicit TBsPolymorphicObject(intptr_t Param = 0);
};

// Builds an object of the polymorphic class C from S: created with Param, then read by its
// virtual Load. When reading fails the object is freed and the error passes on.
template <class C>
std::unique_ptr<C> BsLoadPolymorphic(TStream& S, intptr_t Param = 0) {
  static_assert(std::is_base_of_v<TBsPolymorphicObject, C>, "a polymorphic class is needed");
  std::unique_ptr<C> Obj = BsCreate<C>(Param);
  static_cast<TBsPolymorphicObject&>(*Obj).Load(S, Param);
  return Obj;
}

// Unit start-up and exit (BsLibraryStartup / BsLibraryShutdown).
void BsClassesStartup();
void BsClassesShutdown();
