/*
 * Implements the class descriptors and the root objects: reference counting, change brackets, the
 * instance identifier, the override check and versioned streaming. Each class's descriptor is
 * built once in a function-local static, and InheritsFrom, OwnClassFlags and the checks all walk
 * its Parent chain. A streamed object starts with a 16-bit class signature, followed by one
 * version number per class level, root first. ReadVersion and WriteVersion record each level in
 * LoadVersioning or StoreVersioning. The TBsObject level's call starts a chain, and the chain is
 * checked when the object's last streaming level calls, so each level must call its inherited Load
 * or Store before its own version call.
 */
#include "BsClasses.h"

#include "BsError.h"
#include "BsProcs.h"
#include "BsStream.h"
#include "runtime/Format.h"

// ---------------------------------------------------------------------------------------------
// TBsClass

bool TBsClass::InheritsFrom(TBsClassRef Ancestor) const {
  // Walks from this class through Parent to the root, so a class counts as inheriting from itself;
  // a null Ancestor never matches and gives false.
  for (TBsClassRef C = this; C != nullptr; C = C->Parent)
    if (C == Ancestor) return true;
  return false;
}

TBsClassFlags OwnClassFlags(TBsClassRef Class) {
  if (Class == nullptr || !Class->IsObjectClass) return {};
  // The root of the family has no parent to inherit ClassFlags from, so its answer is always its
  // own.
  if (Class == &TBsObject::StaticClass()) return Class->ClassFlags();
  // For example, a descendant of TBsPolymorphicObject that does not redeclare ClassFlags still
  // answers {NoAssign, NoDiffers} through its ClassFlags pointer, but its own flags here are
  // empty, so the override check expects it to override Assign and Differs.
  return Class->OverridesClassFlags ? Class->ClassFlags() : TBsClassFlags{};
}

// ---------------------------------------------------------------------------------------------
// TBsUnknown

const TBsClass& TBsUnknown::StaticClass() {
  // Built on the first call only; C++ initialises a function-local static once, even with
  // concurrent first calls.
  static const TBsClass Cls = [] {
    TBsClass C;
    C.Name = u"TBsUnknown";
    C.InstanceFlags = TBsUnknown::InstanceFlags();
    return C;
  }();
  return Cls;
}

TBsUnknown::TBsUnknown(const TBsClass& Class)
    : FClassType(&Class), FRefCount(Class.InstanceFlags.Contains(bsInstanceFlagRefCounted) ? 0 : -1) {}

// Descendant constructors need this to compile without naming the virtual base; under TBsInstance
// it does not run, because the most-derived class initialises the virtual base with the class.
TBsUnknown::TBsUnknown() : FClassType(&StaticClass()), FRefCount(-1) {}

TBsUnknown::~TBsUnknown() = default;

int32_t TBsUnknown::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IID_IInterface) {
    *Obj = static_cast<IInterface*>(this);
    _AddRef();
    return BS_S_OK;
  }
  *Obj = nullptr;
  return BS_E_NOINTERFACE;
}

int32_t TBsUnknown::_AddRef() {
  int32_t Count = FRefCount.load();
  // Counting is fixed per class: a not-counted object stays at -1 whatever happens.
  if (Count < 0) return -1;
  // fetch_add returns the old value, so a count of 0 becomes 1 and 1 is returned.
  return FRefCount.fetch_add(1) + 1;
}

int32_t TBsUnknown::_Release() {
  int32_t Count = FRefCount.load();
  if (Count < 0) return -1;
  // A counted object already at 0 was released more often than referenced; it fails the check and
  // is not deleted again.
  if (Count == 0) {
    BsAssert(false, u"BsClasses#1:TBsUnknown._Release - unbalanced _AddRef/_Release calls");
    return 0;
  }
  int32_t Left = FRefCount.fetch_sub(1) - 1;
  // For example, at count 1 fetch_sub returns 1, Left is 0 and the object deletes itself; the
  // caller must not touch it afterwards.
  if (Left == 0) delete this;
  return Left;
}

// ---------------------------------------------------------------------------------------------
// TBsObject

const TBsClass& TBsObject::StaticClass() {
  static const TBsClass Cls = [] {
    TBsClass C;
    C.Name = u"TBsObject";
    C.Parent = &TBsUnknown::StaticClass();
    C.IsObjectClass = true;
    C.InstanceFlags = TBsObject::InstanceFlags();
    C.ClassFlags = &TBsObject::ClassFlags;
    C.OverridesClassFlags = true;  // the level that introduces ClassFlags
    C.Overrides = {bsClassMethodAssign, bsClassMethodDiffers};
    C.GetClassStreamID = &TBsObject::GetClassStreamID;
    C.GetAlternativeClassStreamIDs = &TBsObject::GetAlternativeClassStreamIDs;
    return C;
  }();
  return Cls;
}

TBsObject::TBsObject() {
  // The start values of this level. The instance wrapper has handed the class to the root
  // already, so the instance flags are those of the object's own class.
  if (ClassType()->InstanceFlags.Contains(bsInstanceFlagHasID)) {
    FInstanceID = std::make_unique<TGUID>();
    *FInstanceID = PlatformCreateGuid();
  }
}

TBsObject::~TBsObject() {
  LoadVersioning.clear();
  StoreVersioning.clear();
  FInstanceID.reset();
}

// The stream identity is the class name unless a class supplies its own class operation.
TASCIIString TBsObject::GetClassStreamID(TBsClassRef Self) { return BsToASCIIString(Self->Name); }

void TBsObject::GetAlternativeClassStreamIDs(TBsClassRef /*Self*/, int32_t /*Index*/, TASCIIString& ID, bool& Valid) {
  ID.clear();
  Valid = false;
}

void TBsObject::AfterConstruction() {
  // Set before the inherited call, so any code that runs from there already sees the regular
  // state.
  FObjectState = bsObjectStateRegular;
  TBsUnknown::AfterConstruction();
}

void TBsObject::BeforeDestruction() {
  TBsUnknown::BeforeDestruction();
  FObjectState = bsObjectStateDestructing;
}

std::u16string TBsObject::InstanceDescription() const {
  // The address of the object as a whole (the most-derived object), as the class sees it.
  const void* Self = dynamic_cast<const void*>(this);
  return Format(u"%s:%8.8X", {ClassName(), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Self))});
}

TBsFlags TBsObject::BeginChange() {
  // Brackets nest; only the lock count changes here, and pending flags gather through
  // IncludeChange.
  ++FChangeLocks;
  return FChangeChanges;
}

TBsFlags TBsObject::EndChange() {
  if (FChangeLocks <= 0) {
    BsAssert(false, u"BsClasses#4:TBsObject.EndChange - missing BeginChange call");
    return FChangeChanges;
  }
  // Taken before the pending set is emptied, so the outermost call returns the flags it reports.
  // Trace: Begin, IncludeChange(3), Begin, End gives locks 1, returns {3} and no DoChange; the
  // final End gives locks 0, returns {3}, empties the set and calls DoChange({3}).
  TBsFlags Result = FChangeChanges;
  --FChangeLocks;
  if (FChangeLocks == 0 && BsFlagsAny(FChangeChanges)) {
    // Emptied before the handler runs, so that a handler opening a new bracket starts clean.
    TBsFlags Changes = FChangeChanges;
    FChangeChanges = BsNoFlags();
    DoChange(Changes);
  }
  return Result;
}

void TBsObject::DoWillChange(const TBsFlags& Changes) {
  if (FOnWillChange.Assigned()) FOnWillChange(this, Changes);
}

void TBsObject::DoChange(const TBsFlags& Changes) {
  if (FOnChange.Assigned()) FOnChange(this, Changes);
}

void TBsObject::IncludeChange(uint8_t Flag) { BsFlagsInclude(FChangeChanges, Flag); }

void TBsObject::SetOnWillChange(const TEventBsObjectChange& Handler) {
  // Clearing is always accepted, so a handler is replaced by first setting an unassigned one and
  // then the new one.
  bool Accepted = !Handler.Assigned() || !FOnWillChange.Assigned() || Handler == FOnWillChange;
  BsAssert(Accepted, u"BsClasses#19:TBsObject.SetOnWillChange - rewriting OnWillChange property");
  if (Accepted) FOnWillChange = Handler;
}

void TBsObject::SetOnChange(const TEventBsObjectChange& Handler) {
  bool Accepted = !Handler.Assigned() || !FOnChange.Assigned() || Handler == FOnChange;
  BsAssert(Accepted, u"BsClasses#20:TBsObject.SetOnChange - rewriting OnChange property");
  if (Accepted) FOnChange = Handler;
}

TGUID TBsObject::GetInstanceID() const {
  BsAssert(FInstanceID != nullptr, u"BsClasses#17:TBsObject.GetInstanceID - InstanceID feature is not enabled");
  // Without the identifier the check fails and a value-initialised TGUID comes back.
  return FInstanceID ? *FInstanceID : TGUID{};
}

void TBsObject::SetInstanceID(const TGUID& Value) {
  BsAssert(FInstanceID != nullptr, u"BsClasses#18:TBsObject.SetInstanceID - InstanceID feature is not enabled");
  if (FInstanceID) *FInstanceID = Value;
}

TBsFlags TBsObject::Assign(TBsObject* Source, intptr_t /*Param*/) {
  BsAssert(Source != nullptr, u"BsClasses#6:TBsObject.Assign - cannot assign properties from NIL instance");
  // The check runs on each call and covers every level of the object's class below TBsObject.
  VMTCheckMethodOverrides(ClassType(), bsClassMethodAssign, &TBsObject::StaticClass(),
                          u"Virtual method %s.Assign definition (or absence) does not comply with class flags",
                          {bsClassFlagNoAssignInterface});
  return BsNoFlags();
}

TBsFlags TBsObject::Differs(TBsObject* From, intptr_t /*Param*/) {
  BsAssert(From != nullptr, u"BsClasses#7:TBsObject.Differs - cannot compare properties with NIL instance");
  VMTCheckMethodOverrides(ClassType(), bsClassMethodDiffers, &TBsObject::StaticClass(),
                          u"Virtual method %s.Differs definition (or absence) does not comply with class flags",
                          {bsClassFlagNoDiffersInterface});
  TBsFlags Result = BsNoFlags();
  // Flag 1 means the classes differ; a null From only fails the check and yields the empty set.
  if (From != nullptr && From->ClassType() != ClassType()) BsFlagsInclude(Result, 1);
  return Result;
}

bool TBsObject::VMTCheckMethodOverrides(TBsClassRef ClassType, TBsClassMethod Method, TBsClassRef IntroducingClass,
                                        std::u16string_view MessageFormat, TBsClassFlags FlagMask) {
  const bool InFamily = IntroducingClass != nullptr && IntroducingClass->IsObjectClass;
  BsAssert(InFamily, u"BsClasses#8:TBsObject.VMTCheckMethodOverrides - works only on methods introduced in TBsObject "
                     u"and its descendants");
  if (!InFamily) return false;

  bool Result = true;
  for (TBsClassRef C = ClassType; C != nullptr && C != IntroducingClass; C = C->Parent) {
    const bool Overrides = C->Overrides.Contains(Method);
    // For example, with FlagMask {NoAssign}, a level whose own flags are {NoAssign, NoDiffers}
    // must not override Assign, while a level with empty own flags must override it.
    const bool Expected = FlagMask.Empty() || !OwnClassFlags(C).ContainsAll(FlagMask);
    if (Overrides == Expected) continue;
    // The walk goes on, so every non-complying level is reported, not just the first.
    Result = false;
    if (!MessageFormat.empty())
      BsAssert(false, u"BsClasses#9:" + Format(MessageFormat, {C->Name}));
  }
  return Result;
}

// ---------------------------------------------------------------------------------------------
// Versioned streaming

uint16_t BsClassSignature(const TASCIIString& ID) {
  const uint32_t C = BsCRC32(0, ID.data(), uint32_t(ID.size()));
  // Folds the 32-bit CRC to 16 bits: low word 0x1234 and high word 0x00FF give 0x12CB.
  return uint16_t(LoWord(C) ^ HiWord(C));
}

namespace {

// The last level of Class that streams: the first class from Class towards TBsObject whose
// own class flags do not leave out the stream interface. Its version call ends a chain.
TBsClassRef LastStreamingLevel(TBsClassRef Class) {
  const TBsClassRef Root = &TBsObject::StaticClass();
  // Example: for a class A under TBsPolymorphicObject whose own flags include NoStreamInterface, A
  // is skipped and TBsPolymorphicObject, whose flags leave streaming in, is returned.
  for (TBsClassRef C = Class; C != nullptr && C != Root; C = C->Parent)
    if (!OwnClassFlags(C).Contains(bsClassFlagNoStreamInterface)) return C;
  // Also reached when Class is TBsObject itself or no level below it streams.
  return Root;
}

// The words that the chain checks use for reading and for writing.
struct TVersionChainTexts {
  const char16_t* MisplacedCall;  // chain start with a filled list
  const char16_t* IncorrectCall;  // a level that does not comply at chain end
};

constexpr TVersionChainTexts ReadChainTexts{
    u"BsClasses#11:Misplaced ReadVersion(?, %s, ?) call or missing ReadVersion call in %s.Load",
    u"BsClasses#13:Incorrect ReadVersion call in %s.Load or missing inherited Load call in %s.Load"};
constexpr TVersionChainTexts WriteChainTexts{
    u"BsClasses#12:Misplaced WriteVersion(?, %s, ?) call or missing WriteVersion call in %s.Store",
    u"BsClasses#15:Incorrect WriteVersion call in %s.Store or missing inherited Store call in %s.Store"};

// Chain start: a call for the TBsObject level begins a new chain, so the list must be empty.
void BeginVersionChainStep(std::vector<TBsClassRef>& List, TBsClassRef ObjectClass, TBsClassRef Level,
                           const TVersionChainTexts& Texts) {
  if (Level != &TBsObject::StaticClass()) return;
  // A filled list means the previous chain never reached its end step; the check names its first
  // recorded level and the object's last streaming level, and the list is cleared to start anew.
  if (!List.empty())
    BsAssert(false, Format(Texts.MisplacedCall, {List.front()->Name, LastStreamingLevel(ObjectClass)->Name}));
  List.clear();
}

// Chain end: when the object's last streaming level has called, every level from it up to
// TBsObject must have called exactly when it streams, in order from the root down.
void EndVersionChainStep(std::vector<TBsClassRef>& List, TBsClassRef ObjectClass, TBsClassRef Level,
                         const TVersionChainTexts& Texts) {
  const TBsClassRef Last = LastStreamingLevel(ObjectClass);
  if (Level != Last) return;
  const TBsClassRef Root = &TBsObject::StaticClass();
  // The list holds levels in call order, root first, so walking upward from Last pairs with it
  // read from the back.
  auto P = intptr_t(List.size()) - 1;
  TBsClassRef Below = Last;  // the nearest recorded level below the one walked
  for (TBsClassRef C = Last; C != nullptr; C = C->Parent) {
    const bool Recorded = P >= 0 && List[size_t(P)] == C;
    // Trace for a streaming class A under TBsPolymorphicObject: the list is [TBsObject,
    // TBsPolymorphicObject, A]; A, then TBsPolymorphicObject, then TBsObject each match at P = 2,
    // 1, 0, and none leaves out streaming, so all comply.
    const bool Complies = OwnClassFlags(C).Contains(bsClassFlagNoStreamInterface) != Recorded;
    if (!Complies) BsAssert(false, Format(Texts.IncorrectCall, {C->Name, Below->Name}));
    if (Recorded) {
      Below = C;
      --P;
    }
    // Stops at the root so that TBsUnknown, outside the family, is never checked.
    if (C == Root) break;
  }
  List.clear();
}

}  // namespace

void TBsObject::Load(TStream& S) {
  // A load starts from empty versioning lists, as a new object has them.
  LoadVersioning.clear();
  StoreVersioning.clear();

  const uint16_t Stored = ReadWord(S);
  bool Matches = Stored == GetClassSignature();
  // Alternatives are tried from index 0 upward until one matches or the class reports no more.
  for (int32_t Index = 0; !Matches; ++Index) {
    uint16_t Signature = 0;
    bool Valid = false;
    GetAlternativeSignatures(Index, Signature, Valid);
    if (!Valid) break;
    Matches = Signature == Stored;
  }
  // Thrown before any version is read, so nothing past the signature has been consumed.
  if (!Matches) throw EBsStorageClassMismatch(ClassName());

  // Being the TBsObject level, this call starts the read chain.
  const int32_t Version = ReadVersion(S, &TBsObject::StaticClass(), 2);
  // Versions 0 and 1 have no identifier block.
  const bool HasID = Version >= 2 && ReadByte(S) != 0;
  // With an identifier slot and none stored, a fresh GUID is made so the object never keeps a
  // stale one.
  if (FInstanceID) {
    if (HasID)
      ReadGUID(S, *FInstanceID);
    else
      *FInstanceID = PlatformCreateGuid();
  } else if (HasID) {
    // The stored identifier is read and dropped so the stream stays aligned for the next level.
    TGUID Dropped;
    ReadGUID(S, Dropped);
  }
}

void TBsObject::Store(TStream& S) {
  WriteWord(S, GetClassSignature());
  // Always version 2, so the HasID byte that Load expects from version 2 onward is always written.
  WriteVersion(S, &TBsObject::StaticClass(), 2);
  const bool HasID = FInstanceID != nullptr;
  WriteByte(S, HasID);
  if (HasID) WriteGUID(S, *FInstanceID);
}

int32_t TBsObject::ReadVersion(TStream& S, TBsClassRef Level, int32_t MaxVersion) {
  // The start step comes before the push, so it sees what the previous chain left behind; the end
  // step comes after, so it sees this level recorded.
  BeginVersionChainStep(LoadVersioning, ClassType(), Level, ReadChainTexts);
  LoadVersioning.push_back(Level);
  // The object's class names a version that is too new, whichever level stored it.
  const int32_t Result = ReadVersionNumber(S, MaxVersion, ClassName());
  EndVersionChainStep(LoadVersioning, ClassType(), Level, ReadChainTexts);
  return Result;
}

void TBsObject::WriteVersion(TStream& S, TBsClassRef Level, int32_t Version) {
  BeginVersionChainStep(StoreVersioning, ClassType(), Level, WriteChainTexts);
  StoreVersioning.push_back(Level);
  WriteVersionNumber(S, Version);
  EndVersionChainStep(StoreVersioning, ClassType(), Level, WriteChainTexts);
}

uint16_t TBsObject::GetClassSignature() const {
  // The class's own stream-ID operation is asked with its own descriptor as Self.
  return BsClassSignature(ClassType()->GetClassStreamID(ClassType()));
}

void TBsObject::GetAlternativeSignatures(int32_t Index, uint16_t& Signature, bool& Valid) const {
  TASCIIString ID;
  ClassType()->GetAlternativeClassStreamIDs(ClassType(), Index, ID, Valid);
  if (Valid) Signature = BsClassSignature(ID);
}

// ---------------------------------------------------------------------------------------------
// TBsPolymorphicObject

BS_CLASS_IMPL(TBsPolymorphicObject, TBsObject)

TBsPolymorphicObject::TBsPolymorphicObject(intptr_t /*Param*/) {}

TBsPolymorphicObject::~TBsPolymorphicObject() = default;

void TBsPolymorphicObject::Load(TStream& S, intptr_t /*Param*/) {
  TBsObject::Load(S);
  // The introducing class is TBsPolymorphicObject, so only the levels below it are checked for a
  // Load override.
  VMTCheckMethodOverrides(ClassType(), bsClassMethodLoad, &StaticClass(),
                          u"Virtual constructor %s.Load definition (or absence) does not comply with class flags",
                          {bsClassFlagNoStreamInterface});
  // This level's version, at most 1, is read only to keep the chain and the stream in order;
  // nothing depends on its value.
  ReadVersion(S, &StaticClass(), 1);
}

void TBsPolymorphicObject::Store(TStream& S, intptr_t /*Param*/) {
  TBsObject::Store(S);
  VMTCheckMethodOverrides(ClassType(), bsClassMethodStore, &StaticClass(),
                          u"Virtual method %s.Store definition (or absence) does not comply with class flags",
                          {bsClassFlagNoStreamInterface});
  WriteVersion(S, &StaticClass(), 1);
}

void TBsPolymorphicObject::RegisterClass(TBsClassRef Class) {
  RegisterClassType(Class, Class->GetClassStreamID(Class));
  // Index 0 upward, ending at the first alternative the class reports as not valid.
  for (int32_t Index = 0;; ++Index) {
    TASCIIString ID;
    bool Valid = false;
    Class->GetAlternativeClassStreamIDs(Class, Index, ID, Valid);
    if (!Valid) break;
    RegisterClassType(Class, ID);
  }
}

// ---------------------------------------------------------------------------------------------

// Registers TBsPolymorphicObject, which creates the class registry.
void BsClassesStartup() { TBsPolymorphicObject::RegisterClass(&TBsPolymorphicObject::StaticClass()); }
void BsClassesShutdown() {}
