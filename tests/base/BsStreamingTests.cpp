/*
 * Exercises the binary streaming of BS objects. Each test builds objects with BsCreate, writes
 * them through Store into a TBytesStream and reads them back through BsLoad or BsLoadPolymorphic,
 * then compares the exact bytes and the final stream position. Each class level adds its own block
 * after the inherited one, so the helper classes call inherited Load/Store first and then
 * ReadVersion/WriteVersion for their own StaticClass. The wrongly written helpers break that order
 * so that the numbered BsClasses checks fire, and AssertionText captures them. The last group
 * examines the global registry of class stream identifiers, which it keeps sorted and compares
 * without regard to letter case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "BsClasses.h"
#include "BsCheckSupport.h"
#include "BsError.h"
#include "BsStream.h"
#include "BsStreamTestSupport.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"

namespace {

// Flags for a class that streams but has no assign or differs interface. NoInterfaces below also
// drops streaming, so a level carrying it must neither override Load/Store nor record a version
// (checks #9, #13 and #15 below).
constexpr TBsClassFlags NoAssignDiffers{bsClassFlagNoAssignInterface, bsClassFlagNoDiffersInterface};
constexpr TBsClassFlags NoInterfaces{bsClassFlagNoStreamInterface, bsClassFlagNoAssignInterface,
                                     bsClassFlagNoDiffersInterface};

// ---- Classes of the tests -------------------------------------------------------------------

// A polymorphic level that streams a word at version 1 and reads versions 0 (no word) and 1.
class TStreamItem : public TBsPolymorphicObject {
  BS_CLASS(TStreamItem, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  // Counts live TStreamItem objects. The constructor raises it and the destructor lowers it, so
  // FailedLoadFreesThePartlyBuiltObject can see that a failed load destroys the object it started
  // to build.
  static inline int Alive = 0;
  ~TStreamItem() override { --Alive; }

  uint16_t Value = 0;
  // Version actually read by Load; it stays -1 until a Load has run.
  int32_t LoadedVersion = -1;
  // Version that Store writes for this level. A test sets it to 2, above the 1 that Load accepts,
  // to produce a stream that is too new.
  int32_t StoreVersion = 1;

  void Load(TStream& S, intptr_t Param) override {
    inherited::Load(S, Param);
    // The third argument is the highest version this level reads; a higher stored version throws
    // EBsStorageNewerVersion. A version 0 stream ends the level here and leaves Value at 0.
    LoadedVersion = ReadVersion(S, &StaticClass(), 1);
    if (LoadedVersion >= 1) Value = ReadWord(S);
  }
  void Store(TStream& S, intptr_t Param) override {
    inherited::Store(S, Param);
    // Writes StoreVersion even when it is not 1, but always follows it with the word, so the
    // version 0 layout exists only as hand-built bytes in LevelsRoundTrip.
    WriteVersion(S, &StaticClass(), StoreVersion);
    WriteWord(S, Value);
  }

protected:
  // The constructor is protected, so instances come only from BsCreate or the load functions, and
  // each one counts toward Alive.
  explicit TStreamItem(intptr_t Param = 0) : TBsPolymorphicObject(Param) { ++Alive; }
};
BS_CLASS_IMPL(TStreamItem, TBsPolymorphicObject)

// A level that does not stream, between two that do.
class TQuietItem : public TStreamItem {
  BS_CLASS(TQuietItem, TStreamItem)
public:
  // This level has no stream interface and overrides neither Load nor Store, so it adds nothing to
  // the stream and calls pass straight to TStreamItem.
  static TBsClassFlags ClassFlags() { return NoInterfaces; }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TQuietItem, TStreamItem)

class TLeafItem : public TQuietItem {
  BS_CLASS(TLeafItem, TQuietItem)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  uint16_t Extra = 0;
  void Load(TStream& S, intptr_t Param) override {
    inherited::Load(S, Param);
    // Here inherited is TQuietItem, whose Load is TStreamItem's, so this version byte follows
    // directly after TStreamItem's word.
    ReadVersion(S, &StaticClass(), 0);
    Extra = ReadWord(S);
  }
  void Store(TStream& S, intptr_t Param) override {
    inherited::Store(S, Param);
    WriteVersion(S, &StaticClass(), 0);
    WriteWord(S, Extra);
  }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TLeafItem, TQuietItem)

// A polymorphic class with an identifier block and no stream level of its own.
class TIdentified : public TBsPolymorphicObject {
  BS_CLASS(TIdentified, TBsPolymorphicObject)
public:
  // Requests the identifier block: Store then writes HasID 1 and the 16-byte TGUID after the
  // TBsObject version.
  static TBsInstanceFlags InstanceFlags() { return {bsInstanceFlagHasID}; }
  static TBsClassFlags ClassFlags() { return NoInterfaces; }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TIdentified, TBsPolymorphicObject)

// Classes under a former name: TOldName wrote the streams that TRenamed still reads.
class TOldName : public TBsPolymorphicObject {
  BS_CLASS(TOldName, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoInterfaces; }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TOldName, TBsPolymorphicObject)

class TRenamed : public TBsPolymorphicObject {
  BS_CLASS(TRenamed, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoInterfaces; }
  // Lists former stream identifiers by index. Indexes 0 and 1 are valid; any other index sets
  // Valid false and ID empty. GetAlternativeSignatures and RegisterClass both use this list, so
  // TRenamed still loads streams written as TOldName.
  static void GetAlternativeClassStreamIDs(TBsClassRef /*Self*/, int32_t Index, TASCIIString& ID, bool& Valid) {
    static const char* const Former[] = {"TOlderName", "TOldName"};
    Valid = Index >= 0 && Index < 2;
    ID = Valid ? Former[Index] : "";
  }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TRenamed, TBsPolymorphicObject)

// ---- Classes that call the version routines wrongly -------------------------------------------

// Reads its version before the inherited Load.
class TReadsFirst : public TBsPolymorphicObject {
  BS_CLASS(TReadsFirst, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  void Load(TStream& S, intptr_t Param) override {
    // Reads this level's version before TBsObject and TBsPolymorphicObject have read theirs; check
    // #13 reports this.
    ReadVersion(S, &StaticClass(), 1);
    inherited::Load(S, Param);
  }
  void Store(TStream& S, intptr_t Param) override {
    WriteVersion(S, &StaticClass(), 1);
    inherited::Store(S, Param);
  }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TReadsFirst, TBsPolymorphicObject)

// Streams, but its Store writes no version and its Load reads none.
class TForgetsVersion : public TBsPolymorphicObject {
  BS_CLASS(TForgetsVersion, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  // Passes the call on without a version for this level, although its flags declare streaming.
  void Load(TStream& S, intptr_t Param) override { inherited::Load(S, Param); }
  void Store(TStream& S, intptr_t Param) override { inherited::Store(S, Param); }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TForgetsVersion, TBsPolymorphicObject)

// Passes TBsObject as its own level.
class TPassesRoot : public TBsPolymorphicObject {
  BS_CLASS(TPassesRoot, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  void Load(TStream& S, intptr_t Param) override {
    inherited::Load(S, Param);
    // Records the version against TBsObject instead of this class; loading fails check #11 and
    // storing fails check #12.
    ReadVersion(S, &TBsObject::StaticClass(), 1);
  }
  void Store(TStream& S, intptr_t Param) override {
    inherited::Store(S, Param);
    WriteVersion(S, &TBsObject::StaticClass(), 1);
  }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TPassesRoot, TBsPolymorphicObject)

// Under a level whose Load and Store skip their version (TForgetsVersion) a correct leaf.
class TLeafOfForgetful : public TForgetsVersion {
  BS_CLASS(TLeafOfForgetful, TForgetsVersion)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  void Load(TStream& S, intptr_t Param) override {
    inherited::Load(S, Param);
    // This level is correct, but its parent recorded nothing, so the checks blame TForgetsVersion.
    ReadVersion(S, &StaticClass(), 1);
  }
  void Store(TStream& S, intptr_t Param) override {
    inherited::Store(S, Param);
    WriteVersion(S, &StaticClass(), 1);
  }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TLeafOfForgetful, TForgetsVersion)

// Override check: declares no stream interface and still overrides Load and Store.
class TFlagsAndLoad : public TBsPolymorphicObject {
  BS_CLASS(TFlagsAndLoad, TBsPolymorphicObject)
public:
  static TBsClassFlags ClassFlags() { return NoInterfaces; }
  // Overrides Load and Store although NoInterfaces declares no stream interface, which fails check
  // #9.
  void Load(TStream& S, intptr_t Param) override { inherited::Load(S, Param); }
  void Store(TStream& S, intptr_t Param) override { inherited::Store(S, Param); }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TFlagsAndLoad, TBsPolymorphicObject)

// Override check: streams by its flags and overrides neither Load nor Store.
class TNoOverrides : public TBsPolymorphicObject {
  BS_CLASS(TNoOverrides, TBsPolymorphicObject)
public:
  // Declares streaming but inherits Load and Store unchanged, which also fails check #9.
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }

protected:
  using inherited::inherited;
};
BS_CLASS_IMPL(TNoOverrides, TBsPolymorphicObject)

// Plain (not polymorphic) classes: a level that declares no stream interface and a leaf that
// records a version for it.
class TPlainQuiet : public TBsObject {
  BS_CLASS(TPlainQuiet, TBsObject)
public:
  static TBsClassFlags ClassFlags() { return NoInterfaces; }

protected:
  TPlainQuiet() = default;
};
BS_CLASS_IMPL(TPlainQuiet, TBsObject)

class TPlainLeaf : public TPlainQuiet {
  BS_CLASS(TPlainLeaf, TPlainQuiet)
public:
  static TBsClassFlags ClassFlags() { return NoAssignDiffers; }
  // When true, Load and Store also record a version for TPlainQuiet, which declares no stream
  // interface, so checks #15 and #13 fire. The constructor sets it.
  bool RecordQuietLevel = false;
  uint16_t X = 0;
  void Load(TStream& S) {
    // Calls TBsObject directly, because TPlainQuiet has no level of its own to pass through.
    TBsObject::Load(S);
    if (RecordQuietLevel) ReadVersion(S, &TPlainQuiet::StaticClass(), 0);
    ReadVersion(S, &StaticClass(), 1);
    X = ReadWord(S);
  }
  void Store(TStream& S) {
    TBsObject::Store(S);
    if (RecordQuietLevel) WriteVersion(S, &TPlainQuiet::StaticClass(), 0);
    WriteVersion(S, &StaticClass(), 1);
    WriteWord(S, X);
  }

protected:
  explicit TPlainLeaf(bool ARecordQuietLevel = false) : RecordQuietLevel(ARecordQuietLevel) {}
};
BS_CLASS_IMPL(TPlainLeaf, TPlainQuiet)

std::string Stored(TBsPolymorphicObject& Obj) {
  TBytesStream S;
  Obj.Store(S, 0);
  return S.Bytes();
}

}  // namespace

// ---- Signatures and the TBsObject level -----------------------------------------------------

TEST(BsStreaming, ClassSignatures) {
  // Fixed expected values of BsClassSignature; the empty name gives 0.
  EXPECT_EQ(BsClassSignature("TBsPolymorphicObject"), 0xC22A);
  EXPECT_EQ(BsClassSignature("TBsObject"), 0x84CE);
  EXPECT_EQ(BsClassSignature("abc"), 0x2BD5);
  EXPECT_EQ(BsClassSignature(""), 0);
  auto P = BsCreate<TBsPolymorphicObject>();
  // An instance reports the signature of its own class name.
  EXPECT_EQ(P->GetClassSignature(), 0xC22A);
  auto R = BsCreate<TRenamed>();
  EXPECT_EQ(R->GetClassSignature(), BsClassSignature("TRenamed"));
  uint16_t Signature = 7;
  bool Valid = false;
  // Index 1 is TRenamed's second former name, TOldName. Index 2 is out of range, so Valid turns
  // false and Signature keeps its earlier value 7.
  R->GetAlternativeSignatures(1, Signature, Valid);
  EXPECT_TRUE(Valid);
  EXPECT_EQ(Signature, BsClassSignature("TOldName"));
  Signature = 7;
  R->GetAlternativeSignatures(2, Signature, Valid);
  EXPECT_FALSE(Valid);
  EXPECT_EQ(Signature, 7);
}

TEST(BsStreaming, StoreWritesSignatureVersionsAndHasID) {
  auto Plain = BsCreate<TBsObject>();
  TBytesStream S;
  Plain->Store(S);
  // TBsObject level: signature word low byte first (CE 84 for the signature 0x84CE), version 2,
  // then HasID 0.
  EXPECT_EQ(Hex(S.Bytes()), "CE 84 02 00");

  auto P = BsCreate<TBsPolymorphicObject>();
  // TBsPolymorphicObject adds its own version byte 1 after the TBsObject level.
  EXPECT_EQ(Hex(Stored(*P)), "2A C2 02 00 01");
  // A second Store of the same object writes the same bytes.
  EXPECT_EQ(Hex(Stored(*P)), "2A C2 02 00 01");

  auto Id = BsCreate<TIdentified>();
  TGUID G{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  Id->SetInstanceID(G);
  const uint16_t Sig = BsClassSignature("TIdentified");
  // Layout: signature, version 2, HasID 1, then the GUID with its 32-bit field and two 16-bit
  // fields low byte first and its 8-byte array as it is, and finally the polymorphic level's
  // version 1.
  EXPECT_EQ(Hex(Stored(*Id)), Hex(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08,
                                         0x07, 9, 10, 11, 12, 13, 14, 15, 16, 0x01})));
}

// Name becomes the test name suffix; Encoded is one complete object stream.
struct LoadCase {
  const char* Name;
  std::string Encoded;
};

class BsStreamingLoadVersions : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BsStreamingLoadVersions, ReadsEveryKnownVersion) {
  const LoadCase& C = GetParam();
  // The trailing 0xEE belongs to no encoding, so the position check shows that the load stops
  // exactly at the end of Encoded.
  TBytesStream S(C.Encoded + Bytes({0xEE}));
  auto P = BsLoadPolymorphic<TBsPolymorphicObject>(S, 0);
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->ObjectState(), bsObjectStateRegular);
  EXPECT_EQ(S.Position(), int64_t(C.Encoded.size()));
}

// Version 2 carries a HasID byte, while versions 1 and 0 go straight to the polymorphic level.
// LongVersionVLI spends two bytes on the TBsObject version, followed by the same HasID and
// polymorphic bytes as Version2.
INSTANTIATE_TEST_SUITE_P(
    Levels, BsStreamingLoadVersions,
    ::testing::Values(LoadCase{"Version2", Bytes({0x2A, 0xC2, 0x02, 0x00, 0x01})},
                      LoadCase{"Version2PolymorphicLevel0", Bytes({0x2A, 0xC2, 0x02, 0x00, 0x00})},
                      // An identifier for a class without identifier block is read and dropped.
                      LoadCase{"Version2WithID", Bytes({0x2A, 0xC2, 0x02, 0x01}) + std::string(16, 'g') + "\x01"},
                      LoadCase{"Version1", Bytes({0x2A, 0xC2, 0x01, 0x01})},
                      LoadCase{"Version0", Bytes({0x2A, 0xC2, 0x00, 0x01})},
                      LoadCase{"LongVersionVLI", Bytes({0x2A, 0xC2, 0x40, 0x02, 0x00, 0x01})}),
    [](const ::testing::TestParamInfo<LoadCase>& I) { return std::string(I.param.Name); });

// Version 2 spans four bytes including HasID; the older version 1 ends after three.
TEST(BsStreaming, PlainObjectLoadsItsLevel) {
  TBytesStream S(Bytes({0xCE, 0x84, 0x02, 0x00}));
  auto O = BsLoad<TBsObject>(S);
  EXPECT_EQ(S.Position(), 4);
  TBytesStream Old(Bytes({0xCE, 0x84, 0x01}));
  BsLoad<TBsObject>(Old);
  EXPECT_EQ(Old.Position(), 3);
}

TEST(BsStreaming, IdentifierIsReadOrRenewed) {
  auto Source = BsCreate<TIdentified>();
  // The round trip keeps the identifier that was stored in the stream.
  const std::string Bytes2 = Stored(*Source);
  TBytesStream S(Bytes2);
  auto Copy = BsLoadPolymorphic<TIdentified>(S, 0);
  EXPECT_EQ(Copy->GetInstanceID(), Source->GetInstanceID());
  EXPECT_EQ(S.Position(), int64_t(Bytes2.size()));

  // Version 1 has no identifier: the object gets a new one, and no HasID byte is read.
  const uint16_t Sig = BsClassSignature("TIdentified");
  // Signature, version 1, then the polymorphic version directly, with no HasID byte.
  TBytesStream V1(Bytes({Sig & 0xFF, Sig >> 8, 0x01, 0x01}));
  auto Fresh = BsLoadPolymorphic<TIdentified>(V1, 0);
  EXPECT_EQ(V1.Position(), 4);
  // The renewed identifier is neither all zero nor the source's.
  EXPECT_NE(Fresh->GetInstanceID(), TGUID{});
  EXPECT_NE(Fresh->GetInstanceID(), Source->GetInstanceID());
}

// Each case feeds a signature that does not match the class being loaded. The message names the
// loading class, and ClassName gives the exception's own type name.
TEST(BsStreaming, ClassMismatchNamesTheLoadingClass) {
  struct Case {
    std::string Encoded;
    std::function<void(TStream&)> Load;
    std::u16string Message;
  };
  auto Old = BsCreate<TOldName>();
  const Case Cases[] = {
      {Bytes({0xCE, 0x84, 0x02, 0x00, 0x01}), [](TStream& S) { BsLoadPolymorphic<TBsPolymorphicObject>(S, 0); },
       u"TBsPolymorphicObject"},
      {Stored(*Old), [](TStream& S) { BsLoadPolymorphic<TStreamItem>(S, 0); }, u"TStreamItem"},
      {Bytes({0x2A, 0xC2, 0x02, 0x00}), [](TStream& S) { BsLoad<TBsObject>(S); }, u"TBsObject"},
  };
  for (const Case& C : Cases) {
    TBytesStream S(C.Encoded);
    try {
      C.Load(S);
      ADD_FAILURE() << "no exception";
    } catch (const EBsStorageClassMismatch& E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(std::u16string(E.ClassName()), u"EBsStorageClassMismatch");
    }
    // Only the signature word was read.
    EXPECT_EQ(S.Position(), 2);
  }
}

// TRenamed accepts a stream carrying TOldName's signature through its alternative identifiers and
// reads it to the end.
TEST(BsStreaming, AlternativeIdentifiersLoadFormerStreams) {
  auto Old = BsCreate<TOldName>();
  const std::string Encoded = Stored(*Old);
  TBytesStream S(Encoded);
  auto R = BsLoadPolymorphic<TRenamed>(S, 0);
  EXPECT_EQ(S.Position(), int64_t(Encoded.size()));
  // Its own signature is accepted too.
  auto Own = BsCreate<TRenamed>();
  TBytesStream T(Stored(*Own));
  BsLoadPolymorphic<TRenamed>(T, 0);
}

// Each case stores a version above what some level reads. The message always names the class being
// loaded, even when the level that is too new is an inherited one.
TEST(BsStreaming, NewerVersionNamesTheObjectsClass) {
  struct Case {
    const char* Name;
    std::string Encoded;
    std::function<void(TStream&)> Load;
    std::u16string Message;
  };
  auto Item = BsCreate<TStreamItem>();
  // Makes Stored write version 2 for TStreamItem's level, which its Load rejects.
  Item->StoreVersion = 2;
  const Case Cases[] = {
      {"ObjectLevel", Bytes({0x2A, 0xC2, 0x03, 0x00, 0x01}),
       [](TStream& S) { BsLoadPolymorphic<TBsPolymorphicObject>(S, 0); }, u"TBsPolymorphicObject"},
      {"PolymorphicLevel", Bytes({0x2A, 0xC2, 0x02, 0x00, 0x02}),
       [](TStream& S) { BsLoadPolymorphic<TBsPolymorphicObject>(S, 0); }, u"TBsPolymorphicObject"},
      // The item's own level is too new: the message is still the object's class.
      {"DerivedLevel", Stored(*Item), [](TStream& S) { BsLoadPolymorphic<TStreamItem>(S, 0); }, u"TStreamItem"},
      // The TBsObject level of a TStreamItem is too new: the object's class, not TBsObject.
      {"RootLevelOfDerived",
       Bytes({BsClassSignature("TStreamItem") & 0xFF, BsClassSignature("TStreamItem") >> 8, 0x03}),
       [](TStream& S) { BsLoadPolymorphic<TStreamItem>(S, 0); }, u"TStreamItem"},
  };
  for (const Case& C : Cases) {
    TBytesStream S(C.Encoded);
    try {
      C.Load(S);
      ADD_FAILURE() << C.Name << ": no exception";
    } catch (const EBsStorageNewerVersion& E) {
      EXPECT_EQ(E.Message(), C.Message) << C.Name;
    }
  }
}

// Prefixes of 0 to size-1 bytes each end before the last byte, so each load throws EReadError.
// Alive returning to 0 shows the partly built object was destroyed. The first ASSERT relies on no
// earlier test leaving TStreamItem objects alive.
TEST(BsStreaming, FailedLoadFreesThePartlyBuiltObject) {
  ASSERT_EQ(TStreamItem::Alive, 0);
  auto Item = BsCreate<TStreamItem>();
  const std::string Encoded = Stored(*Item);
  Item.reset();
  ASSERT_EQ(TStreamItem::Alive, 0);
  // Every prefix of the stream is too short somewhere.
  for (size_t N = 0; N < Encoded.size(); ++N) {
    TBytesStream S(Encoded.substr(0, N));
    EXPECT_THROW(BsLoadPolymorphic<TStreamItem>(S, 0), EReadError) << N;
    EXPECT_EQ(TStreamItem::Alive, 0) << N;
  }
}

TEST(BsStreaming, LevelsRoundTrip) {
  auto Leaf = BsCreate<TLeafItem>();
  Leaf->Value = 0x1234;
  Leaf->Extra = 0xBEEF;
  // Value 0x1234 and Extra 0xBEEF are written low byte first, as 34 12 and EF BE.
  const std::string Encoded = Stored(*Leaf);
  const uint16_t Sig = BsClassSignature("TLeafItem");
  // TBsObject level, TBsPolymorphicObject level, TStreamItem level (version 1 and its word),
  // nothing for TQuietItem, TLeafItem level (version 0 and its word).
  EXPECT_EQ(Hex(Encoded), Hex(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x00, 0x01, 0x01, 0x34, 0x12, 0x00, 0xEF, 0xBE})));
  TBytesStream S(Encoded);
  auto Copy = BsLoadPolymorphic<TLeafItem>(S, 0);
  EXPECT_EQ(Copy->Value, 0x1234);
  EXPECT_EQ(Copy->Extra, 0xBEEF);
  EXPECT_EQ(S.Position(), int64_t(Encoded.size()));

  // A class whose last streaming level is its parent ends the chain there.
  auto Quiet = BsCreate<TQuietItem>();
  Quiet->Value = 7;
  TBytesStream Q(Stored(*Quiet));
  EXPECT_EQ(BsLoadPolymorphic<TQuietItem>(Q, 0)->Value, 7);

  // Version 0 of the item's level holds no word.
  const uint16_t ItemSig = BsClassSignature("TStreamItem");
  // Bytes: signature, TBsObject version 2, HasID 0, polymorphic version 1, item version 0, and
  // nothing after.
  TBytesStream V0(Bytes({ItemSig & 0xFF, ItemSig >> 8, 0x02, 0x00, 0x01, 0x00}));
  auto Item = BsLoadPolymorphic<TStreamItem>(V0, 0);
  EXPECT_EQ(Item->LoadedVersion, 0);
  EXPECT_EQ(Item->Value, 0);

  auto Plain = BsCreate<TPlainLeaf>();
  Plain->X = 0x55AA;
  TBytesStream PS;
  // Plain classes store without the intptr_t parameter; the stream is rewound before the same
  // bytes are loaded.
  Plain->Store(PS);
  PS.SetPosition(0);
  EXPECT_EQ(BsLoad<TPlainLeaf>(PS)->X, 0x55AA);
}

// ---- The chain checks -----------------------------------------------------------------------

TEST(BsStreamingChecks, ReadVersionBeforeInheritedLoadFailsCheck13) {
  // The leading 0x01 sits where TReadsFirst.Load reads its version early, ahead of the bytes of
  // the inherited levels.
  TBytesStream S(Bytes({0x01, 0x2A, 0xC2, 0x02, 0x00, 0x01}));
  EXPECT_EQ(AssertionText([&] { BsLoadPolymorphic<TReadsFirst>(S, 0); }),
            BsAssertText(u"BsClasses#13:Incorrect ReadVersion call in TBsPolymorphicObject.Load or missing inherited "
                      u"Load call in TReadsFirst.Load"));
}

TEST(BsStreamingChecks, WriteVersionBeforeInheritedStoreFailsCheck15) {
  auto D = BsCreate<TReadsFirst>();
  TBytesStream S;
  // TReadsFirst writes its version before the inherited Store has run, so check #15 blames the
  // parent's Store or a missing inherited call.
  EXPECT_EQ(AssertionText([&] { D->Store(S, 0); }),
            BsAssertText(u"BsClasses#15:Incorrect WriteVersion call in TBsPolymorphicObject.Store or missing inherited "
                      u"Store call in TReadsFirst.Store"));
}

TEST(BsStreamingChecks, MissingWriteVersionFailsCheck12OnTheNextStore) {
  auto D = BsCreate<TForgetsVersion>();
  TBytesStream S;
  // The first Store passes without any report.
  D->Store(S, 0);
  const std::string First = S.Bytes();
  // substr(6) skips the two signature bytes printed as "XX XX ". What remains is TBsObject version
  // 2, HasID 0 and polymorphic version 1, with nothing from TForgetsVersion.
  EXPECT_EQ(Hex(First).substr(6), "02 00 01");
  // Only the second Store on the same object reports the missing version, as check #12 naming the
  // TBsObject level.
  EXPECT_EQ(AssertionText([&] { D->Store(S, 0); }),
            BsAssertText(u"BsClasses#12:Misplaced WriteVersion(?, TBsObject, ?) call or missing WriteVersion call in "
                      u"TForgetsVersion.Store"));
  // The signature word of the second Store was written before the check failed.
  EXPECT_EQ(S.Bytes(), First + First.substr(0, 2));
}

TEST(BsStreamingChecks, MissingReadVersionOfTheLastLevelIsNotReported) {
  auto D = BsCreate<TForgetsVersion>();
  TBytesStream S(Stored(*D));
  // The load side does not notice that the last level read no version.
  EXPECT_NO_THROW(BsLoadPolymorphic<TForgetsVersion>(S, 0));
}

TEST(BsStreamingChecks, RootAsOwnLevelFailsCheck11And12) {
  auto Source = BsCreate<TPassesRoot>();
  TBytesStream S;
  // Store fails check #12 and load fails check #11, both naming TBsObject as the misplaced level.
  EXPECT_EQ(AssertionText([&] { Source->Store(S, 0); }),
            BsAssertText(u"BsClasses#12:Misplaced WriteVersion(?, TBsObject, ?) call or missing WriteVersion call in "
                      u"TPassesRoot.Store"));
  const uint16_t Sig = BsClassSignature("TPassesRoot");
  TBytesStream L(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x00, 0x01, 0x01}));
  EXPECT_EQ(AssertionText([&] { BsLoadPolymorphic<TPassesRoot>(L, 0); }),
            BsAssertText(u"BsClasses#11:Misplaced ReadVersion(?, TBsObject, ?) call or missing ReadVersion call in "
                      u"TPassesRoot.Load"));
}

TEST(BsStreamingChecks, StreamingLevelThatDidNotCallFailsCheck13And15) {
  auto Leaf = BsCreate<TLeafOfForgetful>();
  TBytesStream S;
  // The leaf writes correctly, but its parent level wrote nothing, so check #15 blames
  // TForgetsVersion.Store.
  EXPECT_EQ(AssertionText([&] { Leaf->Store(S, 0); }),
            BsAssertText(u"BsClasses#15:Incorrect WriteVersion call in TForgetsVersion.Store or missing inherited Store "
                      u"call in TLeafOfForgetful.Store"));
  const uint16_t Sig = BsClassSignature("TLeafOfForgetful");
  TBytesStream L(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x00, 0x01, 0x01}));
  EXPECT_EQ(AssertionText([&] { BsLoadPolymorphic<TLeafOfForgetful>(L, 0); }),
            BsAssertText(u"BsClasses#13:Incorrect ReadVersion call in TForgetsVersion.Load or missing inherited Load "
                      u"call in TLeafOfForgetful.Load"));
}

TEST(BsStreamingChecks, LevelWithoutStreamInterfaceMustNotCall) {
  auto Leaf = BsCreate<TPlainLeaf>(true);
  TBytesStream S;
  EXPECT_EQ(AssertionText([&] { Leaf->Store(S); }),
            BsAssertText(u"BsClasses#15:Incorrect WriteVersion call in TPlainQuiet.Store or missing inherited Store "
                      u"call in TPlainLeaf.Store"));
  const uint16_t Sig = BsClassSignature("TPlainLeaf");
  // Signature, TBsObject version 2, HasID 0, then version 0 for TPlainQuiet, version 1 for
  // TPlainLeaf and the word 00 00.
  TBytesStream L(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(AssertionText([&] { BsLoad<TPlainLeaf>(L, true); }),
            BsAssertText(u"BsClasses#13:Incorrect ReadVersion call in TPlainQuiet.Load or missing inherited Load call "
                      u"in TPlainLeaf.Load"));
}

// Flags and overrides must agree. Overriding without a stream interface, or declaring one without
// overriding, fails check #9: Store reports it as a virtual method and load as a virtual
// constructor.
TEST(BsStreamingChecks, LoadAndStoreMustFollowTheClassFlags) {
  struct Case {
    std::function<void()> Run;
    std::u16string Message;
  };
  auto Flagged = BsCreate<TFlagsAndLoad>();
  auto Bare = BsCreate<TNoOverrides>();
  const Case Cases[] = {
      {[&] {
         TBytesStream S;
         Flagged->Store(S, 0);
       },
       u"BsClasses#9:Virtual method TFlagsAndLoad.Store definition (or absence) does not comply with class flags"},
      {[&] {
         TBytesStream S;
         Bare->Store(S, 0);
       },
       u"BsClasses#9:Virtual method TNoOverrides.Store definition (or absence) does not comply with class flags"},
      {[] {
         const uint16_t Sig = BsClassSignature("TFlagsAndLoad");
         TBytesStream S(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x00, 0x01}));
         BsLoadPolymorphic<TFlagsAndLoad>(S, 0);
       },
       u"BsClasses#9:Virtual constructor TFlagsAndLoad.Load definition (or absence) does not comply with class "
       u"flags"},
      {[] {
         const uint16_t Sig = BsClassSignature("TNoOverrides");
         TBytesStream S(Bytes({Sig & 0xFF, Sig >> 8, 0x02, 0x00, 0x01}));
         BsLoadPolymorphic<TNoOverrides>(S, 0);
       },
       u"BsClasses#9:Virtual constructor TNoOverrides.Load definition (or absence) does not comply with class "
       u"flags"},
  };
  for (const Case& C : Cases) EXPECT_EQ(AssertionText(C.Run), BsAssertText(C.Message));
}

// ---- The registry ---------------------------------------------------------------------------

namespace {

// Collects the global registry's identifiers in index order, which is their sorted order.
std::vector<std::string> RegistryIDs() {
  std::vector<std::string> Result;
  TRegisteredPolymorphicClasses& R = RegisteredPolymorphicClasses();
  for (int32_t I = 0; I < R.Count(); ++I) Result.push_back(R.ClassStreamIDAt(I));
  return Result;
}

}  // namespace

TEST(BsStreamingRegistry, StartUpDuplicatesAndSortedPlaces) {
  // After start-up: "0" without class, then TBsPolymorphicObject.
  TRegisteredPolymorphicClasses& R = RegisteredPolymorphicClasses();
  // Count 2 holds only if no earlier test in this run registered classes. This test adds entries
  // that remain for the rest of the run.
  ASSERT_EQ(R.Count(), 2);
  EXPECT_EQ(R.ClassStreamIDAt(0), "0");
  EXPECT_EQ(R.ClassTypeAt(0), nullptr);
  EXPECT_EQ(R.ClassStreamIDAt(1), "TBsPolymorphicObject");
  EXPECT_EQ(R.ClassTypeAt(1), &TBsPolymorphicObject::StaticClass());

  // An identifier that is there already, in any letter case, fails and changes nothing.
  for (const char* ID : {"0", "TBsPolymorphicObject", "tbspolymorphicobject"}) {
    EXPECT_EQ(AssertionText([&] { RegisterClassType(&TStreamItem::StaticClass(), ID); }),
              BsAssertText(u"BsStream#1:RegisterClassType - " + BsFromASCIIString(ID) + u" already registered"));
  }
  EXPECT_EQ(RegistryIDs(), (std::vector<std::string>{"0", "TBsPolymorphicObject"}));

  // New identifiers go to their sorted places (letters compared as capitals: "_" after "T").
  RegisterClassType(&TStreamItem::StaticClass(), "_Last");
  RegisterClassType(&TStreamItem::StaticClass(), "abc");
  // RegisterClass enters TRenamed under its own identifier and both alternative ones, all pointing
  // at TRenamed. "TOlderName" precedes "TOldName" because E comes before N.
  TBsPolymorphicObject::RegisterClass(&TRenamed::StaticClass());
  EXPECT_EQ(RegistryIDs(), (std::vector<std::string>{"0", "abc", "TBsPolymorphicObject", "TOlderName", "TOldName",
                                                     "TRenamed", "_Last"}));
  EXPECT_EQ(R.ClassTypeAt(3), &TRenamed::StaticClass());
  EXPECT_EQ(R.ClassTypeAt(4), &TRenamed::StaticClass());
  EXPECT_EQ(R.ClassTypeAt(5), &TRenamed::StaticClass());
  // Registering a class a second time fails on its own identifier.
  EXPECT_EQ(AssertionText([] { TBsPolymorphicObject::RegisterClass(&TRenamed::StaticClass()); }),
            BsAssertText(u"BsStream#1:RegisterClassType - TRenamed already registered"));
}

TEST(BsStreamingRegistry, NewRegistryHoldsZeroAndFreesItsItems) {
  // A fresh registry already holds the "0" entry. Add keeps case-insensitive order, so "a" lands
  // before "B", and it refuses a null class, which leaves Count at 3.
  auto R = BsCreate<TRegisteredPolymorphicClasses>();
  ASSERT_EQ(R->Count(), 1);
  EXPECT_EQ(R->ClassStreamIDAt(0), "0");
  EXPECT_TRUE(R->Add(&TStreamItem::StaticClass(), "B"));
  EXPECT_TRUE(R->Add(&TStreamItem::StaticClass(), "a"));
  EXPECT_FALSE(R->Add(nullptr, "b"));
  EXPECT_EQ(R->Count(), 3);
  EXPECT_EQ(R->ClassStreamIDAt(1), "a");
  EXPECT_EQ(R->ClassStreamIDAt(2), "B");
  // The items' identifiers are released with the registry (the sanitizer build sees a leak).
}
