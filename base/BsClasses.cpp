#include "BsClasses.h"

#include "BsError.h"
#include "BsProcs.h"
#include "runtime/Format.h"

// ---------------------------------------------------------------------------------------------
// TBsClass

bool TBsClass::InheritsFrom(TBsClassRef Ancestor) const {
  for (TBsClassRef C = this; C != nullptr; C = C->Parent)
    if (C == Ancestor) return true;
  return false;
}

TBsClassFlags OwnClassFlags(TBsClassRef Class) {
  if (Class == nullptr || !Class->IsObjectClass) return {};
  if (Class == &TBsObject::StaticClass()) return Class->ClassFlags();
  return Class->OverridesClassFlags ? Class->ClassFlags() : TBsClassFlags{};
}

// ---------------------------------------------------------------------------------------------
// TBsUnknown

const TBsClass& TBsUnknown::StaticClass() {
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
  return FRefCount.fetch_add(1) + 1;
}

int32_t TBsUnknown::_Release() {
  int32_t Count = FRefCount.load();
  if (Count < 0) return -1;
  if (Count == 0) {
    BsAssert(false, u"BsClasses#1:TBsUnknown._Release - unbalanced _AddRef/_Release calls");
    return 0;
  }
  int32_t Left = FRefCount.fetch_sub(1) - 1;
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

TASCIIString TBsObject::GetClassStreamID(TBsClassRef Self) { return BsToASCIIString(Self->Name); }

void TBsObject::GetAlternativeClassStreamIDs(TBsClassRef /*Self*/, int32_t /*Index*/, TASCIIString& ID, bool& Valid) {
  ID.clear();
  Valid = false;
}

void TBsObject::AfterConstruction() {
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
  ++FChangeLocks;
  return FChangeChanges;
}

TBsFlags TBsObject::EndChange() {
  if (FChangeLocks <= 0) {
    BsAssert(false, u"BsClasses#4:TBsObject.EndChange - missing BeginChange call");
    return FChangeChanges;
  }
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
  return FInstanceID ? *FInstanceID : TGUID{};
}

void TBsObject::SetInstanceID(const TGUID& Value) {
  BsAssert(FInstanceID != nullptr, u"BsClasses#18:TBsObject.SetInstanceID - InstanceID feature is not enabled");
  if (FInstanceID) *FInstanceID = Value;
}

TBsFlags TBsObject::Assign(TBsObject* Source, intptr_t /*Param*/) {
  BsAssert(Source != nullptr, u"BsClasses#6:TBsObject.Assign - cannot assign properties from NIL instance");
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
    const bool Expected = FlagMask.Empty() || !OwnClassFlags(C).ContainsAll(FlagMask);
    if (Overrides == Expected) continue;
    Result = false;
    if (!MessageFormat.empty())
      BsAssert(false, u"BsClasses#9:" + Format(MessageFormat, {C->Name}));
  }
  return Result;
}

// ---------------------------------------------------------------------------------------------

void BsClassesStartup() {}
void BsClassesShutdown() {}
