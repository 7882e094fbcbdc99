/*
 * Tests the base object class: reference counting, object state over its lifetime, instance IDs
 * and descriptions, the BeginChange/EndChange bracket with its change handlers, and Assign and
 * Differs under the override rule that class flags govern. The small classes at the top each
 * either keep or break that rule, or switch on one instance feature. A failed check is caught
 * through EXPECT_BS_CHECK, which compares the raised message with the expected text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "BsCheckSupport.h"
#include "BsClasses.h"
#include "BsProcs.h"
#include "runtime/Format.h"

namespace {

// ---- Classes of the tests -------------------------------------------------------------------

// Declares neither class flags nor Assign/Differs: breaks the override rule.
class TPlain : public TBsObject {
  BS_CLASS(TPlain, TBsObject)
protected:
  // Every test class has a protected constructor; the tests create instances only through
  // TBsInstance or BsCreate.
  TPlain() = default;
};
BS_CLASS_IMPL(TPlain, TBsObject)

// Leaves out assigning and comparing, and overrides neither: complies.
class TNoInterfaces : public TBsObject {
  BS_CLASS(TNoInterfaces, TBsObject)
public:
  // These flags count as TNoInterfaces' own; OwnClassFlagsAreNotInherited shows that a child
  // without its own declaration gets none.
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }

protected:
  TNoInterfaces() = default;
};
BS_CLASS_IMPL(TNoInterfaces, TBsObject)

// Inherits the flags of a complying parent: the parent's flags do not count for it.
class TInheritsFlags : public TNoInterfaces {
  BS_CLASS(TInheritsFlags, TNoInterfaces)
protected:
  TInheritsFlags() = default;
};
BS_CLASS_IMPL(TInheritsFlags, TNoInterfaces)

// Declares that it has no Assign and still overrides it.
class TFlagsAndAssign : public TBsObject {
  BS_CLASS(TFlagsAndAssign, TBsObject)
public:
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }
  // An override that only forwards to the base still counts as an override, so this class fails
  // the Assign check (OverrideRuleNamesTheFailingClass).
  TBsFlags Assign(TBsObject* Source, intptr_t Param = 0) override { return TBsObject::Assign(Source, Param); }

protected:
  TFlagsAndAssign() = default;
};
BS_CLASS_IMPL(TFlagsAndAssign, TBsObject)

// Implements Assign and Differs: complies without flags. Also adds change flags.
class TValue : public TBsObject {
  BS_CLASS(TValue, TBsObject)
public:
  int Value = 0;
  TBsFlags Assign(TBsObject* Source, intptr_t Param = 0) override {
    TBsObject::Assign(Source, Param);
    // A source of an unrelated class leaves Value as it is; the base Assign runs first and
    // performs its null check.
    if (auto* S = dynamic_cast<TValue*>(Source)) Value = S->Value;
    return BsNoFlags();
  }
  TBsFlags Differs(TBsObject* From, intptr_t Param = 0) override {
    TBsFlags R = TBsObject::Differs(From, Param);
    // Flag 2 marks a different Value and is added to the base result, which holds flag 1 for
    // different classes; with B.Value 0 and A.Value 3 the result is {2}.
    if (auto* F = dynamic_cast<TValue*>(From); F && F->Value != Value) BsFlagsInclude(R, 2);
    return R;
  }
  // Makes the protected IncludeChange reachable from the tests.
  void Change(uint8_t Flag) { IncludeChange(Flag); }

protected:
  TValue() = default;
};
BS_CLASS_IMPL(TValue, TBsObject)

// A second complying class, for comparisons across classes.
class TOtherValue : public TValue {
  BS_CLASS(TOtherValue, TValue)
public:
  // Declares both flags and overrides nothing itself, inheriting TValue's Assign and Differs.
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }

protected:
  TOtherValue() = default;
};
BS_CLASS_IMPL(TOtherValue, TValue)

// Reference-counted; records its destruction.
class TCounted : public TNoInterfaces {
  BS_CLASS(TCounted, TNoInterfaces)
public:
  // The ref-counted feature makes a new object start at RefCount 0 instead of the -1 of a plain
  // object.
  static TBsInstanceFlags InstanceFlags() { return {bsInstanceFlagRefCounted}; }
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }
  // The counter lets a test see that the last _Release has destroyed the object.
  ~TCounted() override { ++*Destroyed; }

protected:
  explicit TCounted(int* ADestroyed) : Destroyed(ADestroyed) {}

private:
  int* Destroyed;
};
BS_CLASS_IMPL(TCounted, TNoInterfaces)

class TIdentified : public TNoInterfaces {
  BS_CLASS(TIdentified, TNoInterfaces)
public:
  static TBsInstanceFlags InstanceFlags() { return {bsInstanceFlagHasID}; }
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }

protected:
  TIdentified() = default;
};
BS_CLASS_IMPL(TIdentified, TNoInterfaces)

// Records the object state in its constructor and destructor.
class TStateProbe : public TNoInterfaces {
  BS_CLASS(TStateProbe, TNoInterfaces)
public:
  static TBsClassFlags ClassFlags() { return {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface}; }
  ~TStateProbe() override { States->push_back(ObjectState()); }

protected:
  // Records the state seen during construction; the destructor records the state seen while
  // destructing.
  explicit TStateProbe(std::vector<TBsObjectState>* AStates) : States(AStates) { States->push_back(ObjectState()); }

private:
  std::vector<TBsObjectState>* States;
};
BS_CLASS_IMPL(TStateProbe, TNoInterfaces)

std::u16string AssignFormat(std::u16string_view Name) {
  // The expected message of the override check, which names the class that breaks the rule.
  return u"BsClasses#9:" +
         Format(u"Virtual method %s.Assign definition (or absence) does not comply with class flags", {Name});
}
std::u16string DiffersFormat(std::u16string_view Name) {
  return u"BsClasses#9:" +
         Format(u"Virtual method %s.Differs definition (or absence) does not comply with class flags", {Name});
}

// ---- Reference counting and construction -----------------------------------------------------

TEST(BsClasses, NewPlainObject) {
  TBsInstance<TBsObject> O;
  // A plain object is not counted: RefCount is -1, and _AddRef and _Release return -1 without
  // changing it, even on a second _Release.
  EXPECT_EQ(O.RefCount(), -1);
  EXPECT_FALSE(O.HasInstanceID());
  EXPECT_EQ(O.ChangeLocks(), 0);
  EXPECT_FALSE(BsFlagsAny(O.ChangeChanges()));
  EXPECT_EQ(O.ObjectState(), bsObjectStateRegular);
  EXPECT_EQ(O.Tag(), 0);
  EXPECT_EQ(O._AddRef(), -1);
  EXPECT_EQ(O._Release(), -1);
  EXPECT_EQ(O._Release(), -1);
  EXPECT_EQ(O.RefCount(), -1);
  EXPECT_EQ(O.ClassType(), &TBsObject::StaticClass());
  EXPECT_EQ(std::u16string(O.ClassName()), u"TBsObject");
}

TEST(BsClasses, CountedObjectFreesItselfOnLastRelease) {
  int Destroyed = 0;
  // release() takes the object out of the returned holder, so only the reference count decides
  // when it is freed; no delete follows.
  TCounted* O = BsCreate<TCounted>(&Destroyed).release();
  EXPECT_EQ(O->RefCount(), 0);
  EXPECT_EQ(O->_AddRef(), 1);
  EXPECT_EQ(O->_AddRef(), 2);
  EXPECT_EQ(O->_Release(), 1);
  EXPECT_EQ(Destroyed, 0);
  EXPECT_EQ(O->_Release(), 0);
  EXPECT_EQ(Destroyed, 1);
}

TEST(BsClasses, ReleaseBeforeAddRefFailsAndKeepsTheObject) {
  int Destroyed = 0;
  TCounted* O = BsCreate<TCounted>(&Destroyed).release();
  // A _Release at count 0 fails the check and neither frees the object nor changes its count, so
  // it can still be counted and freed normally afterwards.
  EXPECT_BS_CHECK(O->_Release(), u"BsClasses#1:TBsUnknown._Release - unbalanced _AddRef/_Release calls");
  EXPECT_EQ(Destroyed, 0);
  EXPECT_EQ(O->RefCount(), 0);
  EXPECT_EQ(O->_AddRef(), 1);
  EXPECT_EQ(O->_Release(), 0);
  EXPECT_EQ(Destroyed, 1);
}

TEST(BsClasses, QueryInterfaceCountsTheReference) {
  int Destroyed = 0;
  TCounted* O = BsCreate<TCounted>(&Destroyed).release();
  void* Intf = nullptr;
  // A successful QueryInterface adds one reference, which the final _Release drops.
  EXPECT_EQ(O->QueryInterface(IID_IInterface, &Intf), BS_S_OK);
  ASSERT_NE(Intf, nullptr);
  EXPECT_EQ(O->RefCount(), 1);
  // An unsupported interface gives BS_E_NOINTERFACE, sets Intf to null and leaves the count at 1.
  EXPECT_EQ(O->QueryInterface(IID_IPrivateVector, &Intf), BS_E_NOINTERFACE);
  EXPECT_EQ(Intf, nullptr);
  EXPECT_EQ(O->_Release(), 0);
  EXPECT_EQ(Destroyed, 1);
}

TEST(BsClasses, ObjectStateFollowsTheLifecycle) {
  std::vector<TBsObjectState> States;
  {
    TBsInstance<TStateProbe> O(&States);
    States.push_back(O.ObjectState());
  }
  const std::vector<TBsObjectState> Expected = {bsObjectStateConstructing, bsObjectStateRegular,
                                                bsObjectStateDestructing};
  // Constructing inside the constructor, regular between construction and destruction, destructing
  // inside the destructor.
  EXPECT_EQ(States, Expected);
}

TEST(BsClasses, InstanceID) {
  TBsInstance<TIdentified> A;
  TBsInstance<TIdentified> B;
  ASSERT_TRUE(A.HasInstanceID());
  const TGUID Zero{};
  // A new ID is never the all-zero GUID, and two instances get different IDs.
  EXPECT_NE(A.GetInstanceID(), Zero);
  EXPECT_NE(A.GetInstanceID(), B.GetInstanceID());
  const TGUID G = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // SetInstanceID replaces the generated ID.
  A.SetInstanceID(G);
  EXPECT_EQ(A.GetInstanceID(), G);

  TBsInstance<TBsObject> Plain;
  // Without the feature, both reading and writing the ID fail their checks.
  EXPECT_BS_CHECK(Plain.GetInstanceID(), u"BsClasses#17:TBsObject.GetInstanceID - InstanceID feature is not enabled");
  EXPECT_BS_CHECK(Plain.SetInstanceID(G),
                  u"BsClasses#18:TBsObject.SetInstanceID - InstanceID feature is not enabled");
  EXPECT_FALSE(Plain.HasInstanceID());
}

TEST(BsClasses, InstanceDescription) {
  TBsInstance<TBsObject> A;
  TBsInstance<TBsObject> B;
  const auto Address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(static_cast<void*>(&A)));
  // The description is the class name, a colon and the address in upper-case hexadecimal, padded
  // to at least eight digits by %8.8X.
  EXPECT_EQ(A.InstanceDescription(), Format(u"TBsObject:%8.8X", {Address}));
  EXPECT_NE(A.InstanceDescription(), B.InstanceDescription());
  // At least eight upper-case hexadecimal digits.
  const std::u16string Hex = A.InstanceDescription().substr(10);
  EXPECT_GE(Hex.size(), 8u);
  for (char16_t C : Hex) EXPECT_TRUE((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'));
}

// ---- Change protocol ---------------------------------------------------------------------------

struct TChangeLog {
  // The change sets handed to the handler, in call order.
  std::vector<TBsFlags> Seen;
  // The pending set read inside the handler, which shows whether it was emptied before the call.
  std::vector<TBsFlags> PendingInHandler;
  void OnChange(TBsObject* Sender, TBsFlags Changes) {
    Seen.push_back(Changes);
    PendingInHandler.push_back(Sender->ChangeChanges());
  }
  // Same receiver as OnChange but other code, so that binding it makes a different handler.
  void Other(TBsObject*, TBsFlags) {}
};

TEST(BsClasses, NestedBracketsWithoutChangesFireNothing) {
  TBsInstance<TValue> O;
  TChangeLog Log;
  O.SetOnChange(TEventBsObjectChange::Bind<&TChangeLog::OnChange>(&Log));
  // BeginChange returns the set pending before it, empty here.
  EXPECT_FALSE(BsFlagsAny(O.BeginChange()));
  EXPECT_FALSE(BsFlagsAny(O.BeginChange()));
  EXPECT_EQ(O.ChangeLocks(), 2);
  EXPECT_FALSE(BsFlagsAny(O.EndChange()));
  EXPECT_FALSE(BsFlagsAny(O.EndChange()));
  EXPECT_EQ(O.ChangeLocks(), 0);
  EXPECT_TRUE(Log.Seen.empty());
}

TEST(BsClasses, LoneEndChangeFails) {
  TBsInstance<TValue> O;
  // The failed check leaves the lock count at 0 instead of going below it.
  EXPECT_BS_CHECK(O.EndChange(), u"BsClasses#4:TBsObject.EndChange - missing BeginChange call");
  EXPECT_EQ(O.ChangeLocks(), 0);
}

TEST(BsClasses, OutermostEndChangeReportsAndEmptiesFirst) {
  TBsInstance<TValue> O;
  TChangeLog Log;
  O.SetOnChange(TEventBsObjectChange::Bind<&TChangeLog::OnChange>(&Log));
  O.BeginChange();
  O.BeginChange();
  O.Change(5);
  EXPECT_EQ(O.BeginChange(), BsFlagsOf({5}));  // a third bracket sees the pending set
  O.Change(9);
  // Each inner EndChange returns the whole pending set so far but fires nothing.
  EXPECT_EQ(O.EndChange(), BsFlagsOf({5, 9}));  // inner: returns, fires nothing
  EXPECT_EQ(O.EndChange(), BsFlagsOf({5, 9}));
  EXPECT_TRUE(Log.Seen.empty());
  // Only the outermost EndChange fires, once, with {5, 9}; the pending set is already empty inside
  // the handler and stays empty afterwards.
  EXPECT_EQ(O.EndChange(), BsFlagsOf({5, 9}));  // outermost
  ASSERT_EQ(Log.Seen.size(), 1u);
  EXPECT_EQ(Log.Seen[0], BsFlagsOf({5, 9}));
  EXPECT_FALSE(BsFlagsAny(Log.PendingInHandler[0]));
  EXPECT_FALSE(BsFlagsAny(O.ChangeChanges()));
}

TEST(BsClasses, DoWillChangeCallsItsHandler) {
  TBsInstance<TValue> O;
  TChangeLog Log;
  // Without a will-change handler the call does nothing and fails no check.
  O.DoWillChange(BsFlagsOf({3}));  // no handler: nothing happens
  O.SetOnWillChange(TEventBsObjectChange::Bind<&TChangeLog::OnChange>(&Log));
  O.DoWillChange(BsFlagsOf({3}));
  ASSERT_EQ(Log.Seen.size(), 1u);
  EXPECT_EQ(Log.Seen[0], BsFlagsOf({3}));
}

TEST(BsClasses, HandlerRules) {
  TBsInstance<TValue> O;
  TChangeLog A, B;
  const auto HA = TEventBsObjectChange::Bind<&TChangeLog::OnChange>(&A);
  const auto HB = TEventBsObjectChange::Bind<&TChangeLog::OnChange>(&B);
  const auto HA2 = TEventBsObjectChange::Bind<&TChangeLog::Other>(&A);
  // The same rules are run on OnChange and then on OnWillChange.
  for (int Which = 0; Which < 2; ++Which) {
    SCOPED_TRACE(Which == 0 ? "OnChange" : "OnWillChange");
    auto Set = [&](const TEventBsObjectChange& H) { Which == 0 ? O.SetOnChange(H) : O.SetOnWillChange(H); };
    auto Get = [&]() { return Which == 0 ? O.OnChange() : O.OnWillChange(); };
    const std::u16string Msg = Which == 0 ? u"BsClasses#20:TBsObject.SetOnChange - rewriting OnChange property"
                                          : u"BsClasses#19:TBsObject.SetOnWillChange - rewriting OnWillChange property";
    Set(HA);
    // Setting the handler already in place is accepted.
    Set(HA);  // the same handler again
    EXPECT_EQ(Get(), HA);
    // Clearing is always accepted, and a new handler may then be set.
    Set(TEventBsObjectChange{});  // clearing
    EXPECT_FALSE(Get().Assigned());
    Set(HB);
    EXPECT_EQ(Get(), HB);
    // Same receiver with other code, and same code with another receiver, are other handlers.
    EXPECT_BS_CHECK(Set(HA), Msg);
    EXPECT_BS_CHECK(Set(HA2), Msg);
    EXPECT_EQ(Get(), HB);
    // Cleared so that the second round starts with no handler.
    Set(TEventBsObjectChange{});
  }
}

// ---- Assign, Differs and the override rule ------------------------------------------------------

TEST(BsClasses, AssignAndDiffersNeedAnObject) {
  TBsInstance<TBsObject> O;
  EXPECT_BS_CHECK(O.Assign(nullptr), u"BsClasses#6:TBsObject.Assign - cannot assign properties from NIL instance");
  EXPECT_BS_CHECK(O.Differs(nullptr), u"BsClasses#7:TBsObject.Differs - cannot compare properties with NIL instance");
}

TEST(BsClasses, DiffersReportsDifferentClasses) {
  TBsInstance<TBsObject> A, B;
  TBsInstance<TNoInterfaces> C;
  // Objects of the same class report no flags; objects of different classes report flag 1
  // whichever way the comparison goes.
  EXPECT_FALSE(BsFlagsAny(A.Differs(&B)));
  EXPECT_EQ(A.Differs(&C), BsFlagsOf({1}));
  EXPECT_EQ(C.Differs(&A), BsFlagsOf({1}));
  // Assign copies nothing at this level and reports nothing.
  A.SetTag(7);
  // The tag is not copied.
  EXPECT_FALSE(BsFlagsAny(B.Assign(&A)));
  EXPECT_EQ(B.Tag(), 0);
}

TEST(BsClasses, ComplyingClassesAssignAndDiffer) {
  TBsInstance<TValue> A, B;
  TBsInstance<TOtherValue> C;
  A.Value = 3;
  EXPECT_EQ(B.Differs(&A), BsFlagsOf({2}));
  B.Assign(&A);
  EXPECT_EQ(B.Value, 3);
  EXPECT_FALSE(BsFlagsAny(B.Differs(&A)));
  C.Value = 3;
  // Equal values still differ in class, giving {1} and not {2}.
  EXPECT_EQ(C.Differs(&A), BsFlagsOf({1}));
  EXPECT_FALSE(BsFlagsAny(C.Assign(&A)));
  TBsInstance<TNoInterfaces> N;
  // Assigning from another class copies nothing and reports no flags.
  EXPECT_FALSE(BsFlagsAny(N.Assign(&A)));
}

TEST(BsClasses, OverrideRuleNamesTheFailingClass) {
  TBsInstance<TBsObject> Source;
  TBsInstance<TPlain> Plain;
  EXPECT_BS_CHECK(Plain.Assign(&Source), AssignFormat(u"TPlain"));
  EXPECT_BS_CHECK(Plain.Differs(&Source), DiffersFormat(u"TPlain"));

  TBsInstance<TFlagsAndAssign> Both;
  EXPECT_BS_CHECK(Both.Assign(&Source), AssignFormat(u"TFlagsAndAssign"));
  // Its Differs complies: the flag is declared and Differs is not overridden.
  EXPECT_EQ(Both.Differs(&Source), BsFlagsOf({1}));

  TBsInstance<TInheritsFlags> Grandchild;
  // The failing class named is TInheritsFlags, not its parent: its own flags are empty even though
  // it inherits its parent's.
  EXPECT_BS_CHECK(Grandchild.Assign(&Source), AssignFormat(u"TInheritsFlags"));
  EXPECT_BS_CHECK(Grandchild.Differs(&Source), DiffersFormat(u"TInheritsFlags"));
}

TEST(BsClasses, OverrideCheckDirectly) {
  const TBsClassRef Obj = &TBsObject::StaticClass();
  // The introducing class itself walks no level.
  EXPECT_TRUE(TBsObject::VMTCheckMethodOverrides(Obj, bsClassMethodAssign, Obj, u"%s", {bsClassFlagNoAssignInterface}));
  // An empty message format only gives the answer.
  EXPECT_FALSE(TBsObject::VMTCheckMethodOverrides(&TPlain::StaticClass(), bsClassMethodAssign, Obj, u"",
                                                  {bsClassFlagNoAssignInterface}));
  // TValue overrides Assign and declares no flag, so it complies, while TPlain does neither and
  // fails.
  EXPECT_TRUE(TBsObject::VMTCheckMethodOverrides(&TValue::StaticClass(), bsClassMethodAssign, Obj, u"",
                                                 {bsClassFlagNoAssignInterface}));
  // An empty flag mask expects every level to override.
  EXPECT_FALSE(TBsObject::VMTCheckMethodOverrides(&TNoInterfaces::StaticClass(), bsClassMethodAssign, Obj, u"", {}));
  EXPECT_TRUE(TBsObject::VMTCheckMethodOverrides(&TValue::StaticClass(), bsClassMethodDiffers, Obj, u"", {}));
  // The walk stops at the introducing class: only TOtherValue is looked at.
  EXPECT_TRUE(TBsObject::VMTCheckMethodOverrides(&TOtherValue::StaticClass(), bsClassMethodAssign,
                                                 &TValue::StaticClass(), u"", {bsClassFlagNoAssignInterface}));
  // The introducing class must be TBsObject or one of its descendants; TBsUnknown is above it and
  // fails check 8.
  EXPECT_BS_CHECK(TBsObject::VMTCheckMethodOverrides(Obj, bsClassMethodAssign, &TBsUnknown::StaticClass(), u"%s", {}),
                  u"BsClasses#8:TBsObject.VMTCheckMethodOverrides - works only on methods introduced in TBsObject "
                  u"and its descendants");
}

TEST(BsClasses, OwnClassFlagsAreNotInherited) {
  const TBsClassFlags Both = {bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface};
  // Neither root class declares flags of its own.
  EXPECT_TRUE(OwnClassFlags(&TBsUnknown::StaticClass()).Empty());
  EXPECT_TRUE(OwnClassFlags(&TBsObject::StaticClass()).Empty());
  EXPECT_EQ(OwnClassFlags(&TNoInterfaces::StaticClass()), Both);
  EXPECT_TRUE(OwnClassFlags(&TInheritsFlags::StaticClass()).Empty());
  // ClassFlags itself is inherited.
  EXPECT_EQ(TInheritsFlags::StaticClass().ClassFlags(), Both);
  EXPECT_TRUE(TInheritsFlags::StaticClass().InheritsFrom(&TBsObject::StaticClass()));
  EXPECT_FALSE(TBsObject::StaticClass().InheritsFrom(&TNoInterfaces::StaticClass()));
}

TEST(BsClasses, ClassStreamIdentity) {
  // The stream ID of a class is its name.
  EXPECT_EQ(TBsObject::StaticClass().GetClassStreamID(&TBsObject::StaticClass()), "TBsObject");
  const TBsClass& C = TNoInterfaces::StaticClass();
  EXPECT_EQ(C.GetClassStreamID(&C), "TNoInterfaces");
  TASCIIString ID = "x";
  bool Valid = true;
  // The class has no alternative ID at index 0: ID is emptied and Valid comes back false.
  C.GetAlternativeClassStreamIDs(&C, 0, ID, Valid);
  EXPECT_TRUE(ID.empty());
  EXPECT_FALSE(Valid);
}

}  // namespace
