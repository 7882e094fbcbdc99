// Helpers of the document model, writer and reader tests.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>

#include <string>

#include "XmlSimpleFile.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"

// Runs Statement and expects an EXmlException with exactly the message Msg.
#define EXPECT_XML_ERROR(Statement, Msg)                                                     \
  do {                                                                                       \
    try {                                                                                    \
      Statement;                                                                             \
      ADD_FAILURE() << "no EXmlException, expected: " << Utf16ToUtf8(Msg);                   \
    } catch (const EXmlException& E_) {                                                      \
      EXPECT_EQ(Utf16ToUtf8(E_.Message()), Utf16ToUtf8(Msg));                               \
      EXPECT_EQ(std::u16string(E_.ClassName()), u"EXmlException");                          \
    }                                                                                        \
  } while (0)

// A path in the temporary folder that no other test program running at the same time uses
// (the machine may run several builds' tests at once): ABaseName with this process's id.
inline std::filesystem::path UniqueTempPath(const std::string& ABaseName) {
#ifdef _WIN32
  const int Pid = _getpid();
#else
  const int Pid = int(getpid());
#endif
  return std::filesystem::temp_directory_path() / (ABaseName + "_" + std::to_string(Pid));
}

// The bytes that SaveToStream writes.
inline std::string SavedBytes(const TXmlSimpleFile& Doc, bool AIncludeBOM, int32_t AnIndentSize) {
  TMemoryStream M;
  Doc.SaveToStream(M, AIncludeBOM, AnIndentSize);
  return M.Bytes();
}

inline std::u16string SavedString(const TXmlSimpleFile& Doc) {
  std::u16string S = u"not cleared";
  Doc.SaveToString(S);
  return S;
}

// Shows CR and LF in failure output.
inline std::string Visible(const std::string& S) {
  std::string R;
  for (char C : S) {
    if (C == '\r') R += "\\r";
    else if (C == '\n') R += "\\n";
    else if (C == '\t') R += "\\t";
    else R += C;
  }
  return R;
}
