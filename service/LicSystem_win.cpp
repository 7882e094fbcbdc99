// The Win32 side of LicSystem: shell folders, files, the registry and version resources.
#include <windows.h>
#include <shlobj.h>

#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "LicSystem.h"
#include "WinVersInfo.h"
#include "WinExec.h"
#include "os/Platform.h"
#include "registry/Registry.h"
#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/TextUtils.h"

namespace {

bool DirectoryExists(const std::u16string& Path) {
  const DWORD Attr = GetFileAttributesW(AsWide(Path));
  return Attr != INVALID_FILE_ATTRIBUTES && (Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string IncludeTrailingPathDelimiter(std::u16string Path) {
  if (Path.empty() || Path.back() != u'\\') Path += u'\\';
  return Path;
}

// The key vendor installs 32-bit software: on 64-bit Windows its registry values lie in the 32-bit
// registry view and its library under the 32-bit common program files folder, where a 32-bit
// build is directed anyway. The 64-bit build asks for those places by name; the service's own
// settings and folders stay in the process's default places.
#ifdef _WIN64
constexpr int VendorCommonFilesFolder = CSIDL_PROGRAM_FILES_COMMONX86;
constexpr REGSAM VendorRegistryView = KEY_WOW64_32KEY;
#else
constexpr int VendorCommonFilesFolder = CSIDL_PROGRAM_FILES_COMMON;
constexpr REGSAM VendorRegistryView = 0;
#endif

}  // namespace

bool LicForceDirectories(const std::u16string& Path) {
  std::u16string Dir = Path;
  while (!Dir.empty() && Dir.back() == u'\\') Dir.pop_back();
  if (Dir.empty()) return false;
  if (DirectoryExists(Dir)) return true;
  // Create each folder from the top down; those that exist already, and prefixes such as a
  // drive or a server name, fail harmlessly. Whether the whole path stands decides.
  for (size_t Pos = Dir.find(u'\\'); Pos != std::u16string::npos; Pos = Dir.find(u'\\', Pos + 1))
    if (Pos > 0 && Dir[Pos - 1] != u':') CreateDirectoryW(AsWide(Dir.substr(0, Pos)), nullptr);
  CreateDirectoryW(AsWide(Dir), nullptr);
  return DirectoryExists(Dir);
}

std::u16string LicKeptShellFolder(int Csidl) {
  struct TKept {
    // Read without a lock: connection threads ask side by side, and a contended lock costs more
    // under Wine than the lookup it saves.
    std::atomic<const std::u16string*> Known{nullptr};
    std::once_flag Once;
    std::u16string Path;
  };
  static TKept Kept[256];
  if (Csidl < 0 || Csidl >= 256) return {};
  TKept& K = Kept[Csidl];
  if (const std::u16string* P = K.Known.load(std::memory_order_acquire)) return *P;
  wchar_t Buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, Csidl, nullptr, SHGFP_TYPE_CURRENT, Buffer)) || Buffer[0] == 0) return {};
  const std::u16string Path = FromWide(Buffer);
  std::call_once(K.Once, [&] {
    K.Path = Path;
    K.Known.store(&K.Path, std::memory_order_release);
  });
  return Path;
}

std::u16string GetVendorSharedFolder() {
  const std::u16string CommonFiles = LicKeptShellFolder(VendorCommonFilesFolder);
  if (CommonFiles.empty()) return {};
  // Created (when missing) on every call, as before: the folder may be removed meanwhile.
  const std::u16string Folder = IncludeTrailingPathDelimiter(CommonFiles) + LicVendorSharedSubFolder;
  return LicForceDirectories(Folder) ? Folder : std::u16string();
}

std::u16string ReadVendorLibVersion() {
  try {
    // Without the folder the bare name is looked for in the current directory.
    const std::u16string Path = GetVendorSharedFolder() + LicVendorLibFileName;
    const DWORD Attr = GetFileAttributesW(AsWide(Path));
    if (Attr == INVALID_FILE_ATTRIBUTES || (Attr & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return CutMajorMinor(BsVersionInfoValue(isFileVersion, Path));
  } catch (const Exception&) {
    return {};
  } catch (const std::bad_alloc&) {
    // A failed allocation is no missing version: ReadDriverInfo reports it as its own error.
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// The machine's "SOFTWARE" key in the vendor's registry view, opened once and kept for the
// process; null when it cannot be opened. A key opened from the machine's root in the other view
// has its path redirected on every open, which under Wine costs several times a plain open; below
// this handle the vendor's key is a plain open, still made on every call, so a value that the
// vendor's installer writes later is read.
HKEY VendorSoftwareKey() {
  static const HKEY Key = [] {
    HKEY H = nullptr;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | VendorRegistryView, &H) == ERROR_SUCCESS
               ? H
               : HKEY(nullptr);
  }();
  return Key;
}

}  // namespace

std::u16string ReadDriverPackageVersion() {
  try {
    // Read only, in the vendor's registry view.
    TRegistry Reg(KEY_READ | VendorRegistryView);
    constexpr std::u16string_view Software = u"SOFTWARE\\";
    const std::u16string_view Key = LicDriverInstallerKey;
    bool Opened;
    if (HKEY Root = VendorSoftwareKey(); Root != nullptr && Key.starts_with(Software)) {
      Reg.SetRootKey(Root);
      Opened = Reg.OpenKey(std::u16string(Key.substr(Software.size())), false);
    } else {
      Reg.SetRootKey(HKEY_LOCAL_MACHINE);
      Opened = Reg.OpenKey(LicDriverInstallerKey, false);
    }
    if (!Opened) return {};
    const std::u16string Text = Reg.ReadString(LicDriverPackageVersionValue);
    Reg.CloseKey();
    return ParseMajorMinor(Text) ? Text : std::u16string();
  } catch (const Exception&) {
    return {};
  } catch (const std::bad_alloc&) {
    // A failed allocation is no missing version: ReadDriverInfo reports it as its own error.
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

// ---- Installer -------------------------------------------------------------------------------

namespace {

bool LicFileExists(const std::u16string& Path) {
  const DWORD Attr = GetFileAttributesW(AsWide(Path));
  return Attr != INVALID_FILE_ATTRIBUTES && (Attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::u16string ExtractFileName(const std::u16string& Path) {
  const size_t Slash = Path.find_last_of(u"\\/:");
  return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

std::string ReadWholeFile(const std::u16string& Path) {
  HANDLE H = CreateFileW(AsWide(Path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (H == INVALID_HANDLE_VALUE) RaiseLastOSError();
  std::string Bytes;
  char Buf[65536];
  for (;;) {
    DWORD Got = 0;
    if (!ReadFile(H, Buf, sizeof(Buf), &Got, nullptr)) {
      const DWORD Err = GetLastError();
      CloseHandle(H);
      RaiseLastOSError(Err);
    }
    if (Got == 0) break;
    Bytes.append(Buf, Got);
  }
  CloseHandle(H);
  return Bytes;
}

void WriteWholeFile(const std::u16string& Path, const std::string& Bytes) {
  HANDLE H = CreateFileW(AsWide(Path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) RaiseLastOSError();
  DWORD Written = 0;
  const BOOL Ok = Bytes.empty() || WriteFile(H, Bytes.data(), DWORD(Bytes.size()), &Written, nullptr);
  const DWORD Err = GetLastError();
  CloseHandle(H);
  if (!Ok || Written != Bytes.size()) RaiseLastOSError(Ok ? ERROR_WRITE_FAULT : Err);
}

std::u16string AnsiToUtf16(std::string_view Bytes) {
  if (Bytes.empty()) return {};
  const int Len = MultiByteToWideChar(CP_ACP, 0, Bytes.data(), int(Bytes.size()), nullptr, 0);
  if (Len <= 0) RaiseLastOSError();
  std::u16string Result(size_t(Len), u'\0');
  MultiByteToWideChar(CP_ACP, 0, Bytes.data(), int(Bytes.size()), AsWide(Result.data()), Len);
  return Result;
}

std::string Utf16ToAnsi(const std::u16string& Text) {
  if (Text.empty()) return {};
  const int Len = WideCharToMultiByte(CP_ACP, 0, AsWide(Text), int(Text.size()), nullptr, 0, nullptr, nullptr);
  if (Len <= 0) RaiseLastOSError();
  std::string Result(size_t(Len), '\0');
  WideCharToMultiByte(CP_ACP, 0, AsWide(Text), int(Text.size()), Result.data(), Len, nullptr, nullptr);
  return Result;
}

}  // namespace

TLicLogText DecodeLicLog(const std::string& Bytes) {
  TLicLogText Result;
  std::u16string Text;
  auto Starts = [&Bytes](std::string_view Mark) { return Bytes.compare(0, Mark.size(), Mark) == 0; };
  if (Starts("\xEF\xBB\xBF")) {
    Result.Encoding = TLicLogEncoding::Utf8;
    Text = Utf8ToUtf16(std::string_view(Bytes).substr(3));
  } else if (Starts("\xFF\xFE") || Starts("\xFE\xFF")) {
    const bool Little = Bytes[0] == '\xFF';
    Result.Encoding = Little ? TLicLogEncoding::Utf16LE : TLicLogEncoding::Utf16BE;
    // An odd last byte is dropped.
    for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
      const unsigned char A = static_cast<unsigned char>(Bytes[I]), B = static_cast<unsigned char>(Bytes[I + 1]);
      Text += Little ? char16_t(A | (B << 8)) : char16_t((A << 8) | B);
    }
  } else {
    Result.Encoding = TLicLogEncoding::Ansi;
    Text = AnsiToUtf16(Bytes);
  }
  // Lines end with CR LF, LF or CR; a break at the very end opens no further line.
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find_first_of(u"\r\n", Start);
    if (End == std::u16string::npos) {
      Result.Lines.push_back(Text.substr(Start));
      break;
    }
    Result.Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
    if (Text[End] == u'\r' && Start < Text.size() && Text[Start] == u'\n') ++Start;
  }
  return Result;
}

std::string EncodeLicLog(const TLicLogText& Text) {
  std::u16string All;
  for (const std::u16string& Line : Text.Lines) {
    All += Line;
    All += u"\r\n";
  }
  switch (Text.Encoding) {
    case TLicLogEncoding::Utf8:
      return "\xEF\xBB\xBF" + Utf16ToUtf8(All);
    case TLicLogEncoding::Utf16LE:
    case TLicLogEncoding::Utf16BE: {
      const bool Little = Text.Encoding == TLicLogEncoding::Utf16LE;
      std::string Bytes = Little ? "\xFF\xFE" : "\xFE\xFF";
      for (char16_t C : All) {
        const char Lo = char(C & 0xFF), Hi = char(C >> 8);
        Bytes += Little ? Lo : Hi;
        Bytes += Little ? Hi : Lo;
      }
      return Bytes;
    }
    case TLicLogEncoding::Ansi:
      break;
  }
  return Utf16ToAnsi(All);
}

std::u16string GetCustomerFolder() {
  wchar_t Buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, Buffer))) return {};
  const std::u16string Folder = IncludeTrailingPathDelimiter(FromWide(Buffer)) + u"Zoru\\ZoruLicCustomer\\";
  return LicForceDirectories(Folder) ? Folder : std::u16string();
}

std::u16string GetProgramTargetPath(const std::u16string& SubFolder, const std::u16string& FileName) {
  wchar_t Buffer[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, Buffer))) return {};
  const std::u16string Folder =
      IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(FromWide(Buffer)) + u"Zoru\\" + SubFolder);
  return LicForceDirectories(Folder) ? Folder + FileName : std::u16string();
}

uint32_t QueryServiceState(const std::u16string& ServiceName) {
  SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (Manager == nullptr) return LicServiceStateUnknown;
  uint32_t Result = LicServiceStateUnknown;
  SC_HANDLE Service = OpenServiceW(Manager, AsWide(ServiceName), SERVICE_QUERY_STATUS);
  if (Service != nullptr) {
    SERVICE_STATUS Status{};
    if (QueryServiceStatus(Service, &Status)) Result = Status.dwCurrentState;
    CloseServiceHandle(Service);
  }
  CloseServiceHandle(Manager);
  return Result;
}

TServiceProcess::TServiceProcess(std::u16string ServiceName) : FServiceName(std::move(ServiceName)) {
  SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (Manager == nullptr) return;
  if (SC_HANDLE Service = OpenServiceW(Manager, AsWide(FServiceName), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS_PROCESS Status{};
    DWORD Needed = 0;
    if (QueryServiceStatusEx(Service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&Status), sizeof(Status),
                             &Needed) &&
        Status.dwCurrentState != SERVICE_STOPPED && Status.dwProcessId != 0)
      FProcess = OpenProcess(SYNCHRONIZE, FALSE, Status.dwProcessId);
    CloseServiceHandle(Service);
  }
  CloseServiceHandle(Manager);
}

TServiceProcess::~TServiceProcess() {
  if (FProcess != nullptr) CloseHandle(FProcess);
}

bool TServiceProcess::WaitStopped(std::chrono::milliseconds Bound) const {
  using TClock = std::chrono::steady_clock;
  const auto Until = TClock::now() + Bound;
  for (;;) {
    const uint32_t State = QueryServiceState(FServiceName);
    if (State == SERVICE_STOPPED || State == LicServiceStateUnknown) break;
    if (TClock::now() >= Until) return false;
    Sleep(100);
  }
  if (FProcess == nullptr) return true;
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - TClock::now()).count();
  return WaitForSingleObject(FProcess, DWORD(Left > 0 ? Left : 0)) == WAIT_OBJECT_0;
}

int32_t InstallOrUninstall(bool Install, const std::u16string& ServiceName, const std::u16string& SubFolder,
                           int32_t Port) {
  int32_t Result = 1;
  try {
    const std::u16string ProgramPath = PlatformModuleFileName();
    const std::u16string Action = Install ? u"INSTALL" : u"UNINSTALL";
    const std::u16string When = LicDateTimeToStr(LicNow());

    TLicLogText Log;
    const std::u16string LogPath = GetCustomerFolder() + InstallLogFileName(ProgramPath, Action);
    if (LicFileExists(LogPath)) Log = DecodeLicLog(ReadWholeFile(LogPath));
    auto& Lines = Log.Lines;

    const std::u16string FileName = ExtractFileName(ProgramPath);
    Lines.push_back(FileName + u" " + BsVersionInfoValue(isFileVersion));
    Lines.push_back(Action + u" " + When);
    if (Install) Lines.push_back(u"Port: " + IntToStr(Port));

    const std::u16string Target = GetProgramTargetPath(SubFolder, FileName);
    Lines.push_back(u"Target filename: " + Target);
    if (Target.empty()) {
      Result = 2;
    } else {
      if (LicFileExists(Target)) {
        Lines.push_back(u"File found.");
        const uint32_t Before = QueryServiceState(ServiceName);
        Lines.push_back(u"Service status before :" + UIntToStr(Before));
        if (Before != LicServiceStateUnknown) {
          // The copy's "/UNINSTALL" run stops its service; one of an earlier build may end before
          // the service's process has, and the file can be deleted only once that has ended.
          const TServiceProcess Running(ServiceName);
          uint32_t Code = 0;
          ExecuteAndWait(Target, u"", u"", {u"/UNINSTALL", u"/SILENT"}, u"", 0, &Code);
          Lines.push_back(u"Uninstall exit code :" + UIntToStr(Code));
          Running.WaitStopped(LicServiceStopBound);
        }
        DeleteFileW(AsWide(Target));
        if (LicFileExists(Target)) {
          Result = 3;
          Lines.push_back(u"Could not delete file.");
        } else {
          Result = 0;
        }
      }
      if (Install && !LicFileExists(Target)) {
        CopyFileW(AsWide(ProgramPath), AsWide(Target), FALSE);
        uint32_t Code = 0;
        ExecuteAndWait(Target, u"", u"", {u"/INSTALL", u"/SILENT"}, u"", 0, &Code);
        Lines.push_back(u"Install exit code :" + UIntToStr(Code));
        // The start command may return while the service still starts (under Wine on a busy
        // machine it does): a service that is start pending is given the bound to run.
        uint32_t After = QueryServiceState(ServiceName);
        for (const auto Until = std::chrono::steady_clock::now() + LicServiceStartBound;
             After == SERVICE_START_PENDING && std::chrono::steady_clock::now() < Until;
             After = QueryServiceState(ServiceName))
          Sleep(100);
        Lines.push_back(u"Service status after :" + UIntToStr(After));
        if (!LicFileExists(Target))
          Result = 4;
        else
          Result = After == SERVICE_RUNNING ? 0 : 5;
      }
    }
    Lines.push_back(u"Result :" + IntToStr(Result));
    Lines.push_back(u"");
    WriteWholeFile(LogPath, EncodeLicLog(Log));
  } catch (...) {
    // The run leaves the log as it was.
    return 6;
  }
  return Result;
}

std::u16string InstallerLockName(const std::u16string& ServiceName) {
  return u"Global\\" + ServiceName + u".Installer";
}

int32_t RunInstallerAlone(const std::u16string& ServiceName, std::chrono::milliseconds Bound,
                          const std::function<int32_t()>& Run) {
  // The default security: the administrators who may install may also open it.
  HANDLE Mutex = CreateMutexW(nullptr, FALSE, AsWide(InstallerLockName(ServiceName)));
  if (Mutex == nullptr) return 6;
  const auto Ms = std::max<std::chrono::milliseconds::rep>(Bound.count(), 0);
  const DWORD Wait = WaitForSingleObject(Mutex, DWORD(std::min<decltype(Ms)>(Ms, INFINITE - 1)));
  if (Wait != WAIT_OBJECT_0 && Wait != WAIT_ABANDONED) {
    CloseHandle(Mutex);
    return Wait == WAIT_TIMEOUT ? LicInstallerBusy : 6;
  }
  struct TRelease {
    HANDLE H;
    ~TRelease() {
      ReleaseMutex(H);
      CloseHandle(H);
    }
  } Release{Mutex};
  return Run();
}

// ---- Firewall --------------------------------------------------------------------------------

namespace {

// IID_NULL, without linking the GUID library.
const IID NoInterface = {};

// An automation object reached by member names (late binding).
class TAutoObject {
public:
  TAutoObject() = default;
  explicit TAutoObject(IDispatch* P) : FP(P) {}
  ~TAutoObject() {
    if (FP) FP->Release();
  }
  TAutoObject(const TAutoObject&) = delete;
  TAutoObject& operator=(const TAutoObject&) = delete;

  static bool Create(const wchar_t* ProgID, TAutoObject& Obj) {
    CLSID Clsid;
    if (FAILED(CLSIDFromProgID(ProgID, &Clsid))) return false;
    IDispatch* P = nullptr;
    if (FAILED(CoCreateInstance(Clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, __uuidof(IDispatch),
                                reinterpret_cast<void**>(&P))) ||
        P == nullptr)
      return false;
    Obj.Reset(P);
    return true;
  }

  void Reset(IDispatch* P) {
    if (FP) FP->Release();
    FP = P;
  }
  IDispatch* Get() const { return FP; }

  // Invokes Name with Args (in call order). Result may be null.
  bool Invoke(const wchar_t* Name, WORD Flags, std::vector<VARIANT>& Args, VARIANT* Result) {
    if (!FP) return false;
    DISPID Id = 0;
    LPOLESTR Names[1] = {const_cast<LPOLESTR>(Name)};
    if (FAILED(FP->GetIDsOfNames(NoInterface, Names, 1, LOCALE_USER_DEFAULT, &Id))) return false;
    // Automation expects the arguments last to first.
    std::vector<VARIANT> Reversed(Args.rbegin(), Args.rend());
    DISPPARAMS Params{};
    Params.rgvarg = Reversed.empty() ? nullptr : Reversed.data();
    Params.cArgs = UINT(Reversed.size());
    DISPID PutId = DISPID_PROPERTYPUT;
    if (Flags & DISPATCH_PROPERTYPUT) {
      Params.rgdispidNamedArgs = &PutId;
      Params.cNamedArgs = 1;
    }
    EXCEPINFO Info{};
    UINT ArgErr = 0;
    const HRESULT Hr = FP->Invoke(Id, NoInterface, LOCALE_USER_DEFAULT, Flags, &Params, Result, &Info, &ArgErr);
    if (Info.bstrSource) SysFreeString(Info.bstrSource);
    if (Info.bstrDescription) SysFreeString(Info.bstrDescription);
    if (Info.bstrHelpFile) SysFreeString(Info.bstrHelpFile);
    return SUCCEEDED(Hr);
  }

  bool PutString(const wchar_t* Name, const std::u16string& Value) {
    std::vector<VARIANT> Args(1);
    VariantInit(&Args[0]);
    Args[0].vt = VT_BSTR;
    Args[0].bstrVal = SysAllocStringLen(AsWide(Value), UINT(Value.size()));
    const bool Ok = Invoke(Name, DISPATCH_PROPERTYPUT, Args, nullptr);
    VariantClear(&Args[0]);
    return Ok;
  }
  bool PutInt(const wchar_t* Name, LONG Value) {
    std::vector<VARIANT> Args(1);
    VariantInit(&Args[0]);
    Args[0].vt = VT_I4;
    Args[0].lVal = Value;
    return Invoke(Name, DISPATCH_PROPERTYPUT, Args, nullptr);
  }
  bool PutIntRef(const wchar_t* Name, LONG* Value) {
    std::vector<VARIANT> Args(1);
    VariantInit(&Args[0]);
    Args[0].vt = VT_I4 | VT_BYREF;
    Args[0].plVal = Value;
    return Invoke(Name, DISPATCH_PROPERTYPUT, Args, nullptr);
  }
  bool PutBool(const wchar_t* Name, bool Value) {
    std::vector<VARIANT> Args(1);
    VariantInit(&Args[0]);
    Args[0].vt = VT_BOOL;
    Args[0].boolVal = Value ? VARIANT_TRUE : VARIANT_FALSE;
    return Invoke(Name, DISPATCH_PROPERTYPUT, Args, nullptr);
  }

private:
  IDispatch* FP = nullptr;
};

// The value returned by a call, read as a 32-bit signed integer; an empty value reads as 0.
bool NotNegative(VARIANT& V) {
  if (V.vt == VT_EMPTY || V.vt == VT_NULL) return true;
  if (FAILED(VariantChangeType(&V, &V, 0, VT_I4))) return false;
  return V.lVal >= 0;
}

}  // namespace

bool SetFirewallRule(const std::u16string& RuleName, const std::u16string& Description, int32_t Port, bool Remove) {
  bool Result = false;
  try {
    OleInitialize(nullptr);
    TAutoObject Policy;
    if (!TAutoObject::Create(L"HNetCfg.FwPolicy2", Policy)) return false;
    VARIANT RulesValue;
    VariantInit(&RulesValue);
    std::vector<VARIANT> NoArgs;
    if (!Policy.Invoke(L"Rules", DISPATCH_PROPERTYGET, NoArgs, &RulesValue)) return false;
    if (RulesValue.vt != VT_DISPATCH || RulesValue.pdispVal == nullptr) {
      VariantClear(&RulesValue);
      return false;
    }
    TAutoObject Rules(RulesValue.pdispVal);  // takes the reference
    VARIANT Ret;
    VariantInit(&Ret);
    if (Remove) {
      std::vector<VARIANT> Args(1);
      VariantInit(&Args[0]);
      Args[0].vt = VT_BSTR;
      Args[0].bstrVal = SysAllocStringLen(AsWide(RuleName), UINT(RuleName.size()));
      const bool Ok = Rules.Invoke(L"Remove", DISPATCH_METHOD, Args, &Ret);
      VariantClear(&Args[0]);
      Result = Ok && NotNegative(Ret);
    } else {
      TAutoObject Rule;
      if (!TAutoObject::Create(L"HNetCfg.FWRule", Rule)) return false;
      LONG Profiles = 0x7FFFFFFF;
      const bool Set = Rule.PutString(L"Name", RuleName) && Rule.PutString(L"Description", Description) &&
                       Rule.PutString(L"ApplicationName", u"") && Rule.PutInt(L"Protocol", 6) &&
                       Rule.PutString(L"LocalPorts", IntToStr(Port)) && Rule.PutBool(L"Enabled", true) &&
                       Rule.PutString(L"Grouping", u"") && Rule.PutIntRef(L"Profiles", &Profiles) &&
                       Rule.PutInt(L"Action", 1);
      if (!Set) return false;
      std::vector<VARIANT> Args(1);
      VariantInit(&Args[0]);
      Args[0].vt = VT_DISPATCH;
      Args[0].pdispVal = Rule.Get();
      const bool Ok = Rules.Invoke(L"Add", DISPATCH_METHOD, Args, &Ret);
      Result = Ok && NotNegative(Ret);
    }
    VariantClear(&Ret);
  } catch (...) {
    Result = false;
  }
  return Result;
}
