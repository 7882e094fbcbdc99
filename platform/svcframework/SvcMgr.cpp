/*
 * Runs the program as one service under the service control manager, or installs or uninstalls it
 * from the command line. Run reads the switches; otherwise it gives the dispatcher a one-entry
 * table whose entry point calls the service's Main, which registers the control handler and runs
 * RunServiceThread on a thread of its own. Controller queues control codes under FLock and wakes
 * WaitForControl, so the service thread handles controls one at a time, in arrival order, and
 * reports each state through the Report callback. Event-log entries go through a replaceable
 * writer guarded by its own mutex.
 */
#include "svcframework/SvcMgr.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "os/Platform.h"
#include "runtime/Exceptions.h"
#include "runtime/Format.h"
#include "runtime/TextUtils.h"

// ---- Event log -------------------------------------------------------------------------------

namespace {

std::mutex GEventLogLock;
TEventLogWriter GEventLogWriter;

// The default writer registers the source for a single entry and deregisters it afterwards; when
// registration fails, the entry is dropped without an error.
void SystemEventLogWriter(const std::u16string& Source, const std::u16string& Message, WORD EventType) {
  HANDLE Log = RegisterEventSourceW(nullptr, AsWide(Source));
  if (Log == nullptr) return;
  const wchar_t* Strings[1] = {AsWide(Message)};
  ReportEventW(Log, EventType, 0, 0, nullptr, 1, 0, Strings, nullptr);
  DeregisterEventSource(Log);
}

// Keeps the part after the last backslash, slash or colon, so "C:\svc\run.exe" gives "run.exe"; a
// path with none of them is returned whole.
std::u16string ProgramFileName() {
  std::u16string Path = PlatformModuleFileName();
  size_t Slash = Path.find_last_of(u"\\/:");
  return Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
}

std::u16string Utf16FromUtf8What(const std::exception& E) { return Utf8ToUtf16(E.what()); }

}  // namespace

// An empty writer makes WriteEventLog fall back to the system's event log.
void SetEventLogWriter(TEventLogWriter Writer) {
  std::lock_guard<std::mutex> Guard(GEventLogLock);
  GEventLogWriter = std::move(Writer);
}

void WriteEventLog(const std::u16string& Source, const std::u16string& Message, WORD EventType) {
  TEventLogWriter Writer;
  {
    std::lock_guard<std::mutex> Guard(GEventLogLock);
    // The writer is copied under the lock and called after the lock is released, so a writer that
    // calls SetEventLogWriter does not deadlock, and a replacement made during the call leaves
    // this copy in use.
    Writer = GEventLogWriter;
  }
  if (Writer)
    Writer(Source, Message, EventType);
  else
    SystemEventLogWriter(Source, Message, EventType);
}

// ---- Command line ----------------------------------------------------------------------------

bool FindCmdLineSwitch(const std::u16string& Name) {
  int Count = 0;
  // The array from CommandLineToArgvW is freed with LocalFree once the scan ends.
  LPWSTR* Args = CommandLineToArgvW(GetCommandLineW(), &Count);
  if (Args == nullptr) return false;
  bool Found = false;
  // Index 0 is the program path, so the scan starts at 1 and stops at the first match.
  for (int I = 1; I < Count && !Found; ++I) {
    std::u16string Arg = FromWide(Args[I]);
    // The leading "-" or "/" is dropped and the rest is compared whole, ordinally and ignoring
    // case: "/install" matches "INSTALL", but "/INSTALLX" does not.
    if (!Arg.empty() && (Arg[0] == u'-' || Arg[0] == u'/'))
      Found = CompareStringOrdinal(AsWide(Arg) + 1, int(Arg.size() - 1), AsWide(Name), int(Name.size()), TRUE) ==
              CSTR_EQUAL;
  }
  LocalFree(Args);
  return Found;
}

// ---- Service ---------------------------------------------------------------------------------

TService::TService(std::u16string AName) : Name(std::move(AName)), DisplayName(Name) {}

TService::~TService() = default;

TCurrentStatus TService::Status() const {
  // Read under FLock because ReportStatus writes FStatus from both the service thread and the stop
  // ticker.
  std::lock_guard<std::mutex> Guard(FLock);
  return FStatus;
}

void TService::LogMessage(const std::u16string& Message, WORD EventType) { WriteEventLog(Name, Message, EventType); }

// Runs on the control handler's thread; the code is only queued, so the handler returns at once
// and the service thread does the work.
void TService::Controller(DWORD CtrlCode) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FControls.push_back(CtrlCode);
  }
  FPosted.notify_one();
}

DWORD TService::WaitForControl() {
  std::unique_lock<std::mutex> Guard(FLock);
  // The predicate covers spurious wakeups; codes leave in the order they were posted.
  FPosted.wait(Guard, [this] { return !FControls.empty(); });
  DWORD Code = FControls.front();
  FControls.pop_front();
  return Code;
}

void TService::ReportStatus(TCurrentStatus NewStatus, const std::function<void(const SERVICE_STATUS&)>& Report) {
  SERVICE_STATUS S{};
  {
    // The status is built under FLock so the service thread and the ticker see one checkpoint
    // sequence; Report itself is called after the lock is released.
    std::lock_guard<std::mutex> Guard(FLock);
    FStatus = NewStatus;
    const bool Pending = NewStatus == TCurrentStatus::csStartPending || NewStatus == TCurrentStatus::csStopPending ||
                         NewStatus == TCurrentStatus::csContinuePending ||
                         NewStatus == TCurrentStatus::csPausePending;
    // A pending state raises the checkpoint and a settled one resets it: start pending 1, running
    // 0, stop pending 1, then ticks 2 and 3, then stopped 0.
    FCheckPoint = Pending ? FCheckPoint + 1 : 0;
    S.dwServiceType = SERVICE_WIN32_OWN_PROCESS | (Interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
    S.dwCurrentState = DWORD(NewStatus);
    // Controls are accepted only while running or paused; shutdown is then always accepted, while
    // stop and pause/continue depend on the settings.
    if (NewStatus == TCurrentStatus::csRunning || NewStatus == TCurrentStatus::csPaused) {
      S.dwControlsAccepted = SERVICE_ACCEPT_SHUTDOWN;
      if (AllowStop) S.dwControlsAccepted |= SERVICE_ACCEPT_STOP;
      if (AllowPause) S.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    }
    // An exit code is shown only with "stopped"; RunServiceThread sets it before reporting a
    // failed start.
    S.dwWin32ExitCode = NewStatus == TCurrentStatus::csStopped ? FWin32ExitCode : NO_ERROR;
    S.dwCheckPoint = FCheckPoint;
    S.dwWaitHint = Pending ? WaitHint : 0;
  }
  if (Report) Report(S);
}

bool TService::DoStart() {
  // True by default, so a service without OnStart starts; an Exception or std::exception from
  // OnStart counts as a failure and is logged under Name.
  bool Started = true;
  try {
    if (OnStart) OnStart(this, Started);
  } catch (const Exception& E) {
    Started = false;
    LogMessage(Format(u"Service failed on %s: %s", {u"start", E.Message()}));
  } catch (const std::exception& E) {
    Started = false;
    LogMessage(Format(u"Service failed on %s: %s", {u"start", Utf16FromUtf8What(E)}));
  }
  return Started;
}

bool TService::DoStop() {
  // Unlike DoStart, an exception leaves Stopped as OnStop last set it (true by default); the
  // exception is only logged.
  bool Stopped = true;
  try {
    if (OnStop) OnStop(this, Stopped);
  } catch (const Exception& E) {
    LogMessage(Format(u"Service failed on %s: %s", {u"stop", E.Message()}));
  } catch (const std::exception& E) {
    LogMessage(Format(u"Service failed on %s: %s", {u"stop", Utf16FromUtf8What(E)}));
  }
  return Stopped;
}

std::thread TService::StartProgressThread(std::function<void()> Body) { return std::thread(std::move(Body)); }

bool TService::StopWithProgress(const std::function<void(const SERVICE_STATUS&)>& Report) {
  // The service control manager takes a pending service for hung when its checkpoint does not
  // grow within the wait hint: while the stop event runs, a ticker reports progress at a fifth
  // of the hint. Its reports are due at whole intervals counted from the first one, so a late
  // report delays none of those after it (and one late by more than an interval skips the
  // steps it missed). It ends before the stop event's result is reported, so nothing reports
  // "stop pending" after "stopped".
  const auto Start = std::chrono::steady_clock::now();
  ReportStatus(TCurrentStatus::csStopPending, Report);
  // A fifth of the hint, with a floor of 100 ms: the default 5000 gives 1000 ms, and a hint of 400
  // gives 100 ms.
  const auto Interval = std::chrono::milliseconds(std::max<uint32_t>(WaitHint / 5, 100));
  std::mutex DoneLock;
  std::condition_variable DoneChanged;
  bool Done = false;
  // The ticker stays unjoinable when no thread starts, and the join below is then skipped.
  std::thread Ticker;
  try {
    Ticker = StartProgressThread([&] {
      std::unique_lock<std::mutex> Guard(DoneLock);
      auto Due = Start + Interval;
      // wait_until returns true once Done is set, which ends the loop; on a timeout it returns
      // false and one report is made.
      while (!DoneChanged.wait_until(Guard, Due, [&] { return Done; })) {
        // The lock is released during the report so the stopping thread can set Done without
        // waiting on a slow Report.
        Guard.unlock();
        ReportStatus(TCurrentStatus::csStopPending, Report);
        Guard.lock();
        const auto Now = std::chrono::steady_clock::now();
        Due += Interval;
        // Example: with a 1000 ms interval, a report due at 3000 that finishes at 5500 moves Due
        // to 4000, which is 1500 late; adding (1500/1000+1)·1000 gives 6000.
        if (Due <= Now) Due += ((Now - Due) / Interval + 1) * Interval;
      }
    });
  } catch (const std::system_error&) {
    // No thread for the reports (the system has none to give, or no memory): the stop still
    // runs and ends with its result reported, only without progress in between.
  } catch (const std::bad_alloc&) {
  }
  const bool Stopped = DoStop();
  if (Ticker.joinable()) {
    {
      // Setting Done under DoneLock keeps the ticker from missing it between its check and its
      // wait. The join makes sure the ticker's references to these locals end, and no "stop
      // pending" follows the caller's next report.
      std::lock_guard<std::mutex> Guard(DoneLock);
      Done = true;
    }
    DoneChanged.notify_one();
    Ticker.join();
  }
  return Stopped;
}

void TService::RunServiceThread(const std::function<void(const SERVICE_STATUS&)>& Report) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // Each run starts with no exit code and checkpoint 0.
    FWin32ExitCode = NO_ERROR;
    FCheckPoint = 0;
  }
  ReportStatus(TCurrentStatus::csStartPending, Report);
  if (!DoStart()) {
    // A start that failed ends the service; the manager shows it stopped with an error code.
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FWin32ExitCode = ERROR_EXCEPTION_IN_SERVICE;
    }
    ReportStatus(TCurrentStatus::csStopped, Report);
    return;
  }
  ReportStatus(TCurrentStatus::csRunning, Report);
  for (;;) {
    DWORD Code = WaitForControl();
    switch (Code) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        // If OnStop leaves Stopped false, the service goes back to running and keeps taking
        // controls.
        if (StopWithProgress(Report)) {
          ReportStatus(TCurrentStatus::csStopped, Report);
          return;
        }
        ReportStatus(TCurrentStatus::csRunning, Report);
        break;
      case SERVICE_CONTROL_PAUSE:
        // No pause handler: the state is reported, the service's work goes on.
        ReportStatus(TCurrentStatus::csPausePending, Report);
        ReportStatus(TCurrentStatus::csPaused, Report);
        break;
      case SERVICE_CONTROL_CONTINUE:
        ReportStatus(TCurrentStatus::csContinuePending, Report);
        ReportStatus(TCurrentStatus::csRunning, Report);
        break;
      case SERVICE_CONTROL_INTERROGATE:
        // Repeats the current state; for a pending state this also raises the checkpoint.
        ReportStatus(Status(), Report);
        break;
      // Other codes are taken from the queue and ignored.
      default:
        break;
    }
  }
}

void TService::Main() {
  // When registration fails, the error is logged under Name and no status is ever reported.
  FStatusHandle = RegisterServiceCtrlHandlerW(AsWide(Name), GetServiceController());
  if (FStatusHandle == nullptr) {
    LogMessage(PlatformSysErrorMessage(GetLastError()));
    return;
  }
  SERVICE_STATUS_HANDLE Handle = FStatusHandle;
  // The handle is captured by value; SetServiceStatus takes a non-const pointer, hence the copy.
  auto Report = [Handle](const SERVICE_STATUS& S) {
    SERVICE_STATUS Copy = S;
    SetServiceStatus(Handle, &Copy);
  };
  // The start and stop events run on the service thread; this thread waits for it.
  std::thread ServiceThread([this, &Report] { RunServiceThread(Report); });
  // Main returns only after the service thread has finished.
  ServiceThread.join();
}

std::u16string TService::ImagePath() {
  // Quoted, so that a path with blanks cannot be read as a shorter program path.
  std::u16string Path(1, u'"');
  Path += PlatformModuleFileName();
  Path += u'"';
  return Path;
}

void TService::Install(SC_HANDLE Manager) {
  DWORD Type = 0;
  switch (ServiceType) {
    case TServiceType::stWin32: Type = SERVICE_WIN32_OWN_PROCESS; break;
    case TServiceType::stDevice: Type = SERVICE_KERNEL_DRIVER; break;
    case TServiceType::stFileSystem: Type = SERVICE_FILE_SYSTEM_DRIVER; break;
  }
  // The interactive flag is added only for own-process services.
  if (Interactive && ServiceType == TServiceType::stWin32) Type |= SERVICE_INTERACTIVE_PROCESS;
  // Both arrays are indexed by enum value, so their order must follow TStartType and
  // TErrorSeverity: stAuto, at index 2, gives SERVICE_AUTO_START.
  const DWORD Starts[] = {SERVICE_BOOT_START, SERVICE_SYSTEM_START, SERVICE_AUTO_START, SERVICE_DEMAND_START,
                          SERVICE_DISABLED};
  const DWORD Errors[] = {SERVICE_ERROR_IGNORE, SERVICE_ERROR_NORMAL, SERVICE_ERROR_SEVERE, SERVICE_ERROR_CRITICAL};
  // Dependencies: a list of NUL-terminated names ended by an empty one.
  std::u16string Deps;
  // {"A","B"} gives "A\0B\0\0"; an empty list passes null instead.
  for (const auto& D : Dependencies) Deps += D + u'\0';
  Deps += u'\0';
  std::u16string Path = ImagePath();
  SC_HANDLE Svc = CreateServiceW(Manager, AsWide(Name), AsWide(DisplayName), SERVICE_ALL_ACCESS, Type,
                                 Starts[int(StartType)], Errors[int(ErrorSeverity)], AsWide(Path), nullptr, nullptr,
                                 Dependencies.empty() ? nullptr : AsWide(Deps),
                                 ServiceStartName.empty() ? nullptr : AsWide(ServiceStartName),
                                 Password.empty() ? nullptr : AsWide(Password));
  if (Svc == nullptr) RaiseLastOSError();
  CloseServiceHandle(Svc);
}

void TService::Uninstall(SC_HANDLE Manager) {
  SC_HANDLE Svc = OpenServiceW(Manager, AsWide(Name), SERVICE_ALL_ACCESS);
  if (Svc == nullptr) RaiseLastOSError();
  BOOL Ok = DeleteService(Svc);
  // The error is read before CloseServiceHandle, which can overwrite the last error.
  DWORD Err = GetLastError();
  CloseServiceHandle(Svc);
  if (!Ok) RaiseLastOSError(Err);
}

// ---- Application -----------------------------------------------------------------------------

namespace {

void WINAPI ServiceMainEntry(DWORD, LPWSTR*) {
  // The dispatcher's arguments are ignored; nothing runs when no service was created.
  if (TService* S = Application().Service()) S->Main();
}

// Writes a line to the console as its user reads it: through the console when there is one,
// else in the console's output code page (redirected output).
void ConsoleWriteLine(const std::u16string& Text, bool Error) {
  HANDLE H = GetStdHandle(Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (H == nullptr || H == INVALID_HANDLE_VALUE) return;
  std::u16string Line = Text + u"\r\n";
  DWORD Mode = 0, Written = 0;
  // GetConsoleMode succeeds only for a console handle; redirected output takes the byte path
  // below.
  if (GetConsoleMode(H, &Mode)) {
    WriteConsoleW(H, AsWide(Line), DWORD(Line.size()), &Written, nullptr);
    return;
  }
  UINT CodePage = GetConsoleOutputCP();
  // When the console's output code page is 0, the ANSI code page is used.
  if (CodePage == 0) CodePage = GetACP();
  // The first call measures the converted length, and the second converts into a buffer of exactly
  // that size.
  int Len = WideCharToMultiByte(CodePage, 0, AsWide(Line), int(Line.size()), nullptr, 0, nullptr, nullptr);
  if (Len <= 0) return;
  std::string Bytes(size_t(Len), '\0');
  WideCharToMultiByte(CodePage, 0, AsWide(Line), int(Line.size()), Bytes.data(), Len, nullptr, nullptr);
  WriteFile(H, Bytes.data(), DWORD(Bytes.size()), &Written, nullptr);
}

}  // namespace

TServiceApplication& Application() {
  static TServiceApplication Instance;
  return Instance;
}

bool TServiceApplication::Installing() const { return FindCmdLineSwitch(u"INSTALL") || FindCmdLineSwitch(u"UNINSTALL"); }

void TServiceApplication::Initialize() { FInitialized = true; }

int TServiceApplication::RegisterServices(bool Install, bool Silent) {
  std::u16string Msg;
  bool Ok = false;
  TService* S = FService.get();
  try {
    // Only Exception is caught below, so this reaches the console as an install or uninstall
    // failure.
    if (S == nullptr) throw Exception(u"No service to register");
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (Manager == nullptr) RaiseLastOSError();
    try {
      if (Install) {
        S->Install(Manager);
        if (S->AfterInstall) S->AfterInstall(S);
      } else {
        if (S->BeforeUninstall) S->BeforeUninstall(S);
        S->Uninstall(Manager);
      }
    } catch (...) {
      CloseServiceHandle(Manager);
      throw;
    }
    CloseServiceHandle(Manager);
    Ok = true;
    Msg = Install ? u"Service installed successfully" : u"Service uninstalled successfully";
  } catch (const Exception& E) {
    std::u16string Shown = S ? S->DisplayName : std::u16string();
    Msg = Format(Install ? u"Service \"%s\" failed to install with error: \"%s\""
                         : u"Service \"%s\" failed to uninstall with error: \"%s\"",
                 {Shown, E.Message()});
  }
  // A failure goes to standard error and a success to standard output.
  if (!Silent) ConsoleWriteLine(Msg, !Ok);
  return Ok ? 0 : 1;
}

int TServiceApplication::Run() {
  const bool Silent = FindCmdLineSwitch(u"SILENT");
  // When both switches are given, install wins.
  if (FindCmdLineSwitch(u"INSTALL")) return RegisterServices(true, Silent);
  if (FindCmdLineSwitch(u"UNINSTALL")) return RegisterServices(false, Silent);
  if (!FService) return 0;
  // The name is copied so the table's pointer stays valid while the dispatcher blocks until the
  // service stops.
  std::u16string ServiceName = FService->Name;
  // The zeroed second entry ends the table.
  SERVICE_TABLE_ENTRYW Table[2] = {};
  Table[0].lpServiceName = const_cast<wchar_t*>(AsWide(ServiceName));
  Table[0].lpServiceProc = ServiceMainEntry;
  if (!StartServiceCtrlDispatcherW(Table)) {
    // Started by hand, outside the service control manager (or the connection failed).
    WriteEventLog(ProgramFileName(), PlatformSysErrorMessage(GetLastError()), EVENTLOG_ERROR_TYPE);
    return 1;
  }
  return 0;
}
