// Reading, saving and freeing documents while memory runs out. The allocation probe makes the
// N-th allocation of a run fail (alone, or with every later one), for every N until a run has
// nothing left to fail. Each run must end with the operation done and its undisturbed result,
// or with std::bad_alloc in the caller's hands; the process lives, nothing is left held, and
// the document can be freed and loaded again afterwards. Freeing a document, however deep,
// allocates nothing at all. Native build only: the Windows test program has no probe.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "AllocationProbe.h"
#include "XmlSimpleFile.h"
#include "XmlTextReadBuffer.h"
#include "runtime/Exceptions.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

namespace {

// A document of the sweep: its text, the UTF-8 bytes that LoadFromStream reads, the indent
// that SaveToStream uses, and the text SaveToString gives for it.
struct TSweepDocument {
  std::u16string Text;
  std::string Bytes;
  int32_t SaveIndent;
  std::u16string Saved;
};

TSweepDocument MakeDocument(std::u16string AText, int32_t ASaveIndent) {
  TSweepDocument D{std::move(AText), {}, ASaveIndent, {}};
  D.Bytes = Utf16ToUtf8(D.Text);
  TXmlSimpleFile Doc;
  Doc.LoadFromString(D.Text);
  Doc.SaveToString(D.Saved);
  return D;
}

// An ordinary document: declaration and a second processing instruction, a comment,
// attributes (one element with more than the attribute index's threshold), entity and
// character references in texts and values, nested and empty elements, non-ASCII text.
const TSweepDocument& SmallDocument() {
  static const TSweepDocument D = MakeDocument(
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      u"<?report kind=\"summary\" level='2'?>\r\n"
      u"<root id='r1' note=\"a &amp; b &lt; c\">\r\n"
      u"  <!-- a comment -->\r\n"
      u"  <item n=\"1\" q=\"&quot;x&quot; &apos;y&apos;\">first &gt; second &amp; &#x0b;third</item>\r\n"
      u"  <group><inner a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" j=\"10\">"
      u"deep text</inner><empty/> <x>caf\u00E9 \u20AC</x></group>\r\n"
      u"  tail text\r\n"
      u"</root>\r\n",
      2);
  return D;
}

// ADepth nested elements; every AnEvery-th level also holds a text and an empty element
// before the next level, so that the tree branches along the chain.
std::u16string NestedText(int32_t ADepth, int32_t AnEvery) {
  std::u16string S = u"<?xml version=\"1.0\"?><a level=\"top\">";
  for (int32_t I = 1; I < ADepth; ++I) S += I % AnEvery == 0 ? u"t<b x='1'/><a y=\"2\">" : u"<a>";
  S += u"bottom &amp; end";
  for (int32_t I = 0; I < ADepth; ++I) S += u"</a>";
  return S;
}

// As deep as a sweep (quadratic in the allocations of one run) affords; the indent stays off,
// as it would make the saved text grow with the square of the depth.
const TSweepDocument& NestedDocument() {
  static const TSweepDocument D = MakeDocument(NestedText(300, 50), 0);
  return D;
}

enum class TOperation { LoadFromString, LoadFromStream, SaveToString, SaveToStream, Free };

struct TSweepCase {
  const char* Name;
  const TSweepDocument& (*Document)();
  TOperation Operation;
};

// How one run ended.
enum class TEnd { Done, OutOfMemory, OtherError };

struct TRun {
  TEnd End = TEnd::Done;
  int64_t Failed = 0;     // allocations the plan made fail
  std::string Result;     // Done: the result of the operation
  std::string Error;      // OtherError: what reached the caller
};

std::string SavedText(const TXmlSimpleFile& Doc) {
  std::u16string S;
  Doc.SaveToString(S);
  return Utf16ToUtf8(S);
}

// Runs the operation on a document that holds D (so that a load frees that tree first) with
// the plan (N, AndAfter) in force; N = 0 runs it undisturbed. Then, with the plan ended,
// checks that the document is still whole (a save leaves it as it was) or can be loaded
// again (whatever a failed load left), and frees it.
TRun RunOnce(const TSweepDocument& D, TOperation AnOperation, int64_t N, bool AndAfter) {
  TRun Run;
  auto Doc = std::make_unique<TXmlSimpleFile>();
  Doc->LoadFromString(D.Text);
  TStream* Input = nullptr;
  if (AnOperation == TOperation::LoadFromStream)
    Input = new TReadOnlyMemoryStream(D.Bytes.data(), int64_t(D.Bytes.size()));
  std::u16string SavedString;
  TMemoryStream SavedStream;
  std::exception_ptr Thrown;

  FailNthAllocationOnThisThread(N, AndAfter);
  try {
    switch (AnOperation) {
      case TOperation::LoadFromString: Doc->LoadFromString(D.Text); break;
      case TOperation::LoadFromStream: Doc->LoadFromStream(Input, true, cpAutoDetectXml); break;
      case TOperation::SaveToString: Doc->SaveToString(SavedString); break;
      case TOperation::SaveToStream: Doc->SaveToStream(SavedStream, true, D.SaveIndent); break;
      case TOperation::Free: Doc.reset(); break;
    }
  } catch (...) {
    // Looked at once the plan has ended: naming what was thrown may allocate.
    Thrown = std::current_exception();
  }
  Run.Failed = FailedAllocationsOnThisThread();
  FailNthAllocationOnThisThread(0, false);

  if (Thrown) {
    try {
      std::rethrow_exception(Thrown);
    } catch (const std::bad_alloc&) {
      Run.End = TEnd::OutOfMemory;
    } catch (const Exception& E) {
      Run.End = TEnd::OtherError;
      Run.Error = Utf16ToUtf8(E.ClassName()) + ": " + E.what();
    } catch (const std::exception& E) {
      Run.End = TEnd::OtherError;
      Run.Error = E.what();
    } catch (...) {
      Run.End = TEnd::OtherError;
      Run.Error = "an exception of unknown type";
    }
    Thrown = nullptr;
  } else {
    switch (AnOperation) {
      case TOperation::LoadFromString:
      case TOperation::LoadFromStream: Run.Result = SavedText(*Doc); break;
      case TOperation::SaveToString: Run.Result = Utf16ToUtf8(SavedString); break;
      case TOperation::SaveToStream: Run.Result = SavedStream.Bytes(); break;
      case TOperation::Free: break;
    }
  }

  const bool IsSave = AnOperation == TOperation::SaveToString || AnOperation == TOperation::SaveToStream;
  if (IsSave) {
    EXPECT_EQ(SavedText(*Doc), Utf16ToUtf8(D.Saved)) << "the save changed the document";
  }
  if (!Doc) Doc = std::make_unique<TXmlSimpleFile>();
  Doc->LoadFromString(D.Text);
  EXPECT_EQ(SavedText(*Doc), Utf16ToUtf8(D.Saved)) << "loading again after the run";
  return Run;
}

void PrintTo(const TSweepCase& C, std::ostream* Os) { *Os << C.Name; }

class XmlAllocationFailureSweep : public testing::TestWithParam<TSweepCase> {};

TEST_P(XmlAllocationFailureSweep, EveryRunEndsDoneOrOutOfMemory) {
  const TSweepDocument& D = GetParam().Document();
  const TOperation Operation = GetParam().Operation;
  const std::string Expected = RunOnce(D, Operation, 0, false).Result;
  if (Operation != TOperation::Free) {
    ASSERT_FALSE(Expected.empty());
  }

  for (bool AndAfter : {false, true}) {
    int64_t Runs = 0, OutOfMemoryRuns = 0;
    for (int64_t N = 1;; ++N) {
      ASSERT_LT(N, 1000000) << "the sweep does not end";
      ++Runs;
      const int64_t Held = LiveHeapBytes();
      TEnd End;
      int64_t Failed;
      {
        TRun Run = RunOnce(D, Operation, N, AndAfter);
        End = Run.End;
        Failed = Run.Failed;
        switch (Run.End) {
          case TEnd::Done:
            if (Run.Result != Expected) ADD_FAILURE() << "N " << N << ", and after " << AndAfter << ": another result";
            break;
          case TEnd::OutOfMemory:
            ++OutOfMemoryRuns;
            if (Run.Failed == 0)
              ADD_FAILURE() << "N " << N << ", and after " << AndAfter << ": std::bad_alloc with no failed allocation";
            break;
          case TEnd::OtherError:
            ADD_FAILURE() << "N " << N << ", and after " << AndAfter << ": " << Run.Error;
            break;
        }
      }
      // Everything the run made is freed by now, the failed operation's leftovers included.
      if (const int64_t Left = LiveHeapBytes() - Held; Left != 0)
        ADD_FAILURE() << "N " << N << ", and after " << AndAfter << ": " << Left << " bytes still held after the run";
      if (End == TEnd::Done && Failed == 0) break;
    }
    if (Operation == TOperation::Free) {
      // Freeing allocates nothing: the first allocation it might make was already to fail.
      EXPECT_EQ(Runs, 1) << "and after " << AndAfter;
    } else {
      EXPECT_GT(OutOfMemoryRuns, 0) << "and after " << AndAfter;
    }
  }
}

const TSweepCase SweepCases[] = {
    {"SmallLoadFromString", &SmallDocument, TOperation::LoadFromString},
    {"SmallLoadFromStream", &SmallDocument, TOperation::LoadFromStream},
    {"SmallSaveToString", &SmallDocument, TOperation::SaveToString},
    {"SmallSaveToStream", &SmallDocument, TOperation::SaveToStream},
    {"SmallFree", &SmallDocument, TOperation::Free},
    {"NestedLoadFromString", &NestedDocument, TOperation::LoadFromString},
    {"NestedLoadFromStream", &NestedDocument, TOperation::LoadFromStream},
    {"NestedSaveToString", &NestedDocument, TOperation::SaveToString},
    {"NestedSaveToStream", &NestedDocument, TOperation::SaveToStream},
    {"NestedFree", &NestedDocument, TOperation::Free},
};

INSTANTIATE_TEST_SUITE_P(Documents, XmlAllocationFailureSweep, testing::ValuesIn(SweepCases),
                         [](const testing::TestParamInfo<TSweepCase>& I) { return std::string(I.param.Name); });

TEST(XmlAllocationFailure, ADeepTreeIsFreedWhileEveryAllocationFails) {
  // Far deeper than the sweep's document, with texts, attributes and empty elements along the
  // chain: loaded into a document, and copied into a detached element.
  const std::u16string Text = NestedText(200000, 1000);

  const int64_t Held = LiveHeapBytes();
  auto Doc = std::make_unique<TXmlSimpleFile>();
  Doc->LoadFromString(Text);
  std::unique_ptr<TXmlNode> Copy = Doc->Root()->Clone();
  ASSERT_TRUE(Copy->IsSame(Doc->Root()));

  bool Threw = false;
  FailAllocationsOnThisThread(true);
  try {
    Copy.reset();
    Doc.reset();
  } catch (...) {
    Threw = true;
  }
  FailAllocationsOnThisThread(false);
  EXPECT_FALSE(Threw);
  EXPECT_FALSE(Copy);
  EXPECT_FALSE(Doc);
  EXPECT_EQ(LiveHeapBytes(), Held);
}

}  // namespace

#endif
