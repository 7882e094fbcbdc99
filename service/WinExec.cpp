/*
 * Builds a command line from a file name and parameters, and starts that program with optional
 * file redirection of its standard handles, waiting until it ends. ExecuteAndWait gets its line
 * from BuildExecuteCommandLine, opens the redirect files as inheritable handles held by
 * TFileHandle, hands them to CreateProcessW and reads the exit code once the wait returns. The
 * redirect handles are closed on every return path. SystemProgramPath makes a full system-folder
 * path for a FileName to pass in.
 */
#include "WinExec.h"

#include "base/BsProcs.h"
#include "runtime/TextUtils.h"

#ifdef _WIN32
#include <windows.h>
#endif

std::u16string BuildExecuteCommandLine(const std::u16string& FileName, const std::vector<std::u16string>& Params) {
  // Each part is followed by one blank, so the final Trim only has to drop the blank after the
  // last part; for example "a b" with {" x ", ""} gives "a b" in double quotes, then x.
  std::u16string CmdLine = BsQuoteIfSpace(FileName) + u' ';
  for (const std::u16string& Param : Params) {
    std::u16string P = Trim(Param);
    if (P.empty()) continue;
    CmdLine += BsQuoteIfSpace(P) + u' ';
  }
  return Trim(CmdLine);
}

#ifdef _WIN32

std::u16string SystemProgramPath(const std::u16string& FileName) {
  wchar_t Buffer[MAX_PATH] = {};
  const UINT Len = GetSystemDirectoryW(Buffer, MAX_PATH);
  // GetSystemDirectoryW gives 0 on failure and the needed size when the buffer is too small; both
  // yield the empty result, and Len > 0 makes Path.back() below valid.
  if (Len == 0 || Len >= MAX_PATH) return {};
  std::u16string Path = FromWide(Buffer);
  if (Path.back() != u'\\') Path += u'\\';
  return Path + FileName;
}

namespace {

// Closes a redirect file when the routine returns.
struct TFileHandle {
  HANDLE H = INVALID_HANDLE_VALUE;
  ~TFileHandle() {
    if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
  bool IsOpen() const { return H != INVALID_HANDLE_VALUE; }
};

}  // namespace

bool ExecuteAndWait(const std::u16string& FileName, const std::u16string& StdInFile, const std::u16string& StdOutFile,
                    const std::vector<std::u16string>& Params, const std::u16string& Title, uint16_t ShowWindow,
                    uint32_t* ExitCode) {
  uint32_t LocalExitCode = 0;
  // A missing ExitCode is pointed at a local, so the later writes need no null check.
  if (ExitCode == nullptr) ExitCode = &LocalExitCode;
  *ExitCode = 0xFFFFFFFF;

  std::u16string CmdLine = BuildExecuteCommandLine(FileName, Params);

  // The redirect handles must be inheritable, because the child gets them only through handle
  // inheritance (bInheritHandles TRUE below).
  SECURITY_ATTRIBUTES Inheritable{};
  Inheritable.nLength = sizeof(Inheritable);
  Inheritable.lpSecurityDescriptor = nullptr;
  Inheritable.bInheritHandle = TRUE;

  TFileHandle InFile, OutFile;
  const bool Redirect = !StdInFile.empty() || !StdOutFile.empty();
  if (Redirect) {
    bool Failed = false;
    if (!StdInFile.empty()) {
      InFile.H = CreateFileW(AsWide(StdInFile), GENERIC_READ, FILE_SHARE_READ, &Inheritable, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      Failed = !InFile.IsOpen();
    }
    // The output file is opened (and so created or emptied) even when the input failed.
    if (!StdOutFile.empty()) {
      OutFile.H = CreateFileW(AsWide(StdOutFile), GENERIC_WRITE, 0, &Inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
      Failed = Failed || !OutFile.IsOpen();
    }
    // Returns before anything is started; *ExitCode keeps 0xFFFFFFFF, and any file already opened
    // is closed by its TFileHandle.
    if (Failed) return false;
  }

  STARTUPINFOW Startup{};
  Startup.cb = sizeof(Startup);
  Startup.dwFlags = STARTF_USESHOWWINDOW | BsIfThen(Redirect, DWORD(STARTF_USESTDHANDLES), DWORD(0));
  Startup.wShowWindow = ShowWindow;
  // When only one side is redirected, the other keeps this process's own standard handle; standard
  // error shares the output file.
  Startup.hStdInput = InFile.IsOpen() ? InFile.H : GetStdHandle(STD_INPUT_HANDLE);
  Startup.hStdOutput = OutFile.IsOpen() ? OutFile.H : GetStdHandle(STD_OUTPUT_HANDLE);
  Startup.hStdError = OutFile.IsOpen() ? OutFile.H : GetStdHandle(STD_ERROR_HANDLE);
  std::u16string TitleBuf = Title;
  // lpTitle is not const, hence the writable copy TitleBuf.
  Startup.lpTitle = Title.empty() ? nullptr : const_cast<wchar_t*>(AsWide(TitleBuf));

  // CreateProcessW may write into the command line: hand it a private writable copy.
  std::u16string Writable = CmdLine;
  PROCESS_INFORMATION Info{};
  // With no application name the program is the first token of the command line, which is why a
  // FileName with blanks is quoted.
  if (!CreateProcessW(nullptr, AsWide(Writable.data()), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                      nullptr, &Startup, &Info))
    return false;
  WaitForSingleObject(Info.hProcess, INFINITE);
  DWORD Code = 0;
  // A failed read leaves *ExitCode at 0xFFFFFFFF and gives False, even though the program ran.
  bool Result = GetExitCodeProcess(Info.hProcess, &Code) != 0;
  if (Result) *ExitCode = Code;
  CloseHandle(Info.hProcess);
  CloseHandle(Info.hThread);
  return Result;
}

#endif
