// The Win32 routines of the service's installation: port registry values, the process starter,
// the installer's log, the service state and the service framework's service thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Ixar_Main.h"
#include "LicLicenseNetServicePort.h"
#include "LicSystem.h"
#include "WinExec.h"
#include "base/BsCmdLine.h"
#include "os/Platform.h"
#include "registry/Registry.h"
#include "runtime/TextUtils.h"
#include "svcframework/SvcMgr.h"

namespace {

// Saves and restores "PortNo" of both branches and ServicePort around a test.
class PortRegistry : public ::testing::Test {
protected:
  void SetUp() override {
    FSavedPort = ServicePort;
    Delete(HKEY_CURRENT_USER);
    Delete(HKEY_LOCAL_MACHINE);
  }
  void TearDown() override {
    Delete(HKEY_CURRENT_USER);
    Delete(HKEY_LOCAL_MACHINE);
    ServicePort = FSavedPort;
  }
  static void Delete(HKEY Root) {
    TRegistry Reg;
    Reg.SetRootKey(Root);
    if (Reg.OpenKey(ServicePortRegistryKey, false)) Reg.DeleteValue(u"PortNo");
  }
  static void PutDword(HKEY Root, uint32_t Value) {
    TRegistry Reg;
    Reg.SetRootKey(Root);
    ASSERT_TRUE(Reg.OpenKey(ServicePortRegistryKey, true));
    Reg.WriteInteger(u"PortNo", int32_t(Value));
  }
  static void PutString(HKEY Root, const std::u16string& Value) {
    TRegistry Reg;
    Reg.SetRootKey(Root);
    ASSERT_TRUE(Reg.OpenKey(ServicePortRegistryKey, true));
    Reg.WriteString(u"PortNo", Value);
  }
  static int64_t Stored(HKEY Root) {
    TRegistry Reg;
    Reg.SetRootKey(Root);
    if (!Reg.OpenKeyReadOnly(ServicePortRegistryKey)) return -1;
    try {
      return Reg.ReadInteger(u"PortNo");
    } catch (const ERegistryException&) {
      return -1;
    }
  }
  uint16_t FSavedPort = 0;
};

}  // namespace

TEST_F(PortRegistry, ReadPortNoAcceptsOnlyTheDynamicRange) {
  struct Case {
    uint32_t Stored;
    bool Accepted;
  };
  const Case Cases[] = {{49152, true}, {65535, true}, {50000, true}, {49151, false}, {65536, false},
                        {0xFFFF3CB0u, false} /* reads as negative */};
  for (const Case& C : Cases) {
    PutDword(HKEY_LOCAL_MACHINE, C.Stored);
    ServicePort = 51727;
    EXPECT_EQ(ReadPortNo(true), C.Accepted) << C.Stored;
    EXPECT_EQ(ServicePort, C.Accepted ? C.Stored : 51727u) << C.Stored;
  }
}

TEST_F(PortRegistry, ReadPortNoRefusesStringsAndMissingValues) {
  ServicePort = 51727;
  {
    TRegistry Reg;
    Reg.SetRootKey(HKEY_CURRENT_USER);
    Reg.DeleteKey(ServicePortRegistryKey);
    EXPECT_FALSE(Reg.KeyExists(ServicePortRegistryKey));
  }
  EXPECT_FALSE(ReadPortNo(false));  // no key
  EXPECT_FALSE(ReadPortNo(true));   // key without value
  PutString(HKEY_LOCAL_MACHINE, u"50000");
  EXPECT_FALSE(ReadPortNo(true));
  EXPECT_EQ(ServicePort, 51727);
}

TEST_F(PortRegistry, StartupTakesTheCurrentUsersValueOnly) {
  LicLicenseNetServicePortStartup();
  EXPECT_EQ(ServicePort, 51727);
  PutDword(HKEY_CURRENT_USER, 50000);
  LicLicenseNetServicePortStartup();
  EXPECT_EQ(ServicePort, 50000);
  // The local machine's value is read only when asked for.
  PutDword(HKEY_LOCAL_MACHINE, 50002);
  LicLicenseNetServicePortStartup();
  EXPECT_EQ(ServicePort, 50000);
  EXPECT_TRUE(ReadPortNo(true));
  EXPECT_EQ(ServicePort, 50002);
}

TEST_F(PortRegistry, WritePortNoWritesTheChosenBranch) {
  ServicePort = 50001;
  WritePortNo(true);
  EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE), 50001);
  EXPECT_EQ(Stored(HKEY_CURRENT_USER), -1);
  WritePortNo(false);
  EXPECT_EQ(Stored(HKEY_CURRENT_USER), 50001);
}

TEST_F(PortRegistry, PortSwitchValues) {
  struct Case {
    const char16_t* SwitchValue;  // as the command line gives it after the name PORT
    uint16_t Expected;
  };
  const Case Cases[] = {
      {u"=50000", 50000}, {u"50000", 50000}, {u"=49151", 51727}, {u"=65536", 51727},
      {u"=word", 51727},  {u"", 51727},      {u"==5=0000", 50000}, {u"=65535", 65535},
  };
  for (const Case& C : Cases) {
    ServicePort = 51727;
    PutDword(HKEY_LOCAL_MACHINE, 49999);
    HandlePortSwitchValue(C.SwitchValue);
    EXPECT_EQ(ServicePort, C.Expected) << Utf16ToUtf8(C.SwitchValue);
    // Written always, also when the switch was refused.
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE), C.Expected) << Utf16ToUtf8(C.SwitchValue);
  }
}

TEST_F(PortRegistry, PortSwitchOnTheCommandLine) {
  struct Case {
    const char16_t* CommandLine;
    uint16_t Expected;
  };
  const Case Cases[] = {
      {u"prog /ZORU_INSTALL /PORT=50000", 50000}, {u"prog -zoru_install -PORT50000", 50000},
      {u"prog /ZORU_INSTALL /port=50001", 50001}, {u"prog /ZORU_INSTALL /PORT=49151", 51727},
      {u"prog /ZORU_INSTALL /PORT=65536", 51727}, {u"prog /ZORU_INSTALL /PORT=word", 51727},
      {u"prog /ZORU_INSTALL /PORT", 51727},        {u"prog /ZORU_INSTALL", 51727},
      {u"prog /ZORU_INSTALL -PORT 50000", 51727},  // the value is then an argument
  };
  for (const Case& C : Cases) {
    ServicePort = 51727;
    auto CommandLine = TBsCommandLine::CreateFromText(nullptr, u"prog.exe", C.CommandLine);
    HandlePortSwitch(*CommandLine);
    EXPECT_EQ(ServicePort, C.Expected) << Utf16ToUtf8(C.CommandLine);
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE), C.Expected) << Utf16ToUtf8(C.CommandLine);
  }
}

// ---- ExecuteAndWait --------------------------------------------------------------------------

namespace {

std::filesystem::path TempFile(const char* Name) {
  return std::filesystem::temp_directory_path() / (std::string("zoru-exec-") + Name);
}

std::u16string Wide(const std::filesystem::path& P) { return FromWide(P.wstring().c_str()); }

std::string ReadAll(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

TEST(ExecuteAndWait, ExitCodes) {
  uint32_t Code = 0;
  EXPECT_TRUE(ExecuteAndWait(u"cmd.exe", u"", u"", {u"/c", u"exit 3"}, u"", SW_HIDE, &Code));
  EXPECT_EQ(Code, 3u);
  EXPECT_TRUE(ExecuteAndWait(u"cmd.exe", u"", u"", {u"/c", u"exit 0"}, u"", SW_HIDE, nullptr));
  Code = 0;
  EXPECT_FALSE(ExecuteAndWait(u"C:\\no\\such\\program.exe", u"", u"", {}, u"", SW_HIDE, &Code));
  EXPECT_EQ(Code, 0xFFFFFFFFu);
}

TEST(ExecuteAndWait, RedirectFiles) {
  const auto In = TempFile("in.txt"), Out = TempFile("out.txt"), Missing = TempFile("missing.txt");
  std::filesystem::remove(Missing);
  {
    std::ofstream F(In, std::ios::binary);
    F << "line from the input file\r\n";
  }
  // Standard input and output both redirected.
  uint32_t Code = 1;
  EXPECT_TRUE(ExecuteAndWait(u"cmd.exe", Wide(In), Wide(Out), {u"/c", u"more"}, u"", SW_HIDE, &Code));
  EXPECT_EQ(Code, 0u);
  EXPECT_NE(ReadAll(Out).find("line from the input file"), std::string::npos);
  // A missing input file starts nothing, but the output file is created (emptied).
  Code = 0;
  EXPECT_FALSE(ExecuteAndWait(u"cmd.exe", Wide(Missing), Wide(Out), {u"/c", u"exit 5"}, u"", SW_HIDE, &Code));
  EXPECT_EQ(Code, 0xFFFFFFFFu);
  ASSERT_TRUE(std::filesystem::exists(Out));
  EXPECT_EQ(std::filesystem::file_size(Out), 0u);
  std::filesystem::remove(In);
  std::filesystem::remove(Out);
}

// ---- Installer ---------------------------------------------------------------------------------

TEST(QueryServiceState, MissingServiceIsUnknown) {
  EXPECT_EQ(QueryServiceState(u"ZoruNoSuchServiceForTests"), 0xFFFFu);
}

TEST(LicLog, EncodingsRoundTrip) {
  struct Case {
    std::string Bytes;
    TLicLogEncoding Encoding;
    std::vector<std::u16string> Lines;
  };
  const Case Cases[] = {
      {"a\r\nb\nc\rd", TLicLogEncoding::Ansi, {u"a", u"b", u"c", u"d"}},
      {"\xEF\xBB\xBF" "caf\xC3\xA9\r\n\r\n", TLicLogEncoding::Utf8, {u"caf\u00E9", u""}},
      {std::string("\xFF\xFEx\0\r\0\n\0", 8), TLicLogEncoding::Utf16LE, {u"x"}},
      {std::string("\xFE\xFF\0y\0\n", 6), TLicLogEncoding::Utf16BE, {u"y"}},
      {"", TLicLogEncoding::Ansi, {}},
  };
  for (const Case& C : Cases) {
    TLicLogText Text = DecodeLicLog(C.Bytes);
    EXPECT_EQ(Text.Encoding, C.Encoding);
    EXPECT_EQ(Text.Lines, C.Lines);
    // Written back in the same encoding, each line ended by CR LF.
    TLicLogText Again = DecodeLicLog(EncodeLicLog(Text));
    EXPECT_EQ(Again.Encoding, C.Encoding);
    EXPECT_EQ(Again.Lines, C.Lines);
  }
  TLicLogText Utf16{{u"one", u""}, TLicLogEncoding::Utf16LE};
  EXPECT_EQ(EncodeLicLog(Utf16), std::string("\xFF\xFEo\0n\0e\0\r\0\n\0\r\0\n\0", 16));
}

namespace {

// Runs the installer of the test program itself in a sub-folder of its own, with the clock
// fixed, and removes what the runs leave.
class InstallerRun : public ::testing::Test {
protected:
  void SetUp() override {
    FLogPath = GetCustomerFolder() + InstallLogFileName(PlatformModuleFileName(), u"UNINSTALL");
    FTarget = GetProgramTargetPath(SubFolder, u"tests_service.exe");
    ASSERT_FALSE(FTarget.empty());
    DeleteFileW(AsWide(FTarget));
    DeleteFileW(AsWide(FLogPath));
  }
  void TearDown() override {
    SetLicClock(nullptr);
    DeleteFileW(AsWide(FTarget));
    DeleteFileW(AsWide(FLogPath));
  }
  std::vector<std::u16string> LogLines() {
    std::ifstream In(std::filesystem::path(AsWide(FLogPath)), std::ios::binary);
    return DecodeLicLog(std::string(std::istreambuf_iterator<char>(In), {})).Lines;
  }
  std::string LogBytes() {
    std::ifstream In(std::filesystem::path(AsWide(FLogPath)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  static constexpr const char16_t* SubFolder = u"ZoruInstallerTests";
  static constexpr const char16_t* ServiceName = u"ZoruNoSuchServiceForTests";
  std::u16string FLogPath, FTarget;
};

}  // namespace

TEST_F(InstallerRun, UninstallWithoutCopyAtMidnight) {
  SetLicClock([] { return EncodeDateTime({2021, 12, 7, 0, 0, 0, 0}); });
  EXPECT_EQ(InstallOrUninstall(false, ServiceName, SubFolder, 50000), 1);
  const std::vector<std::u16string> Lines = LogLines();
  ASSERT_EQ(Lines.size(), 5u);
  EXPECT_EQ(Lines[0].rfind(u"tests_service.exe ", 0), 0u);
  EXPECT_EQ(Lines[1], u"UNINSTALL 2021/12/07");
  EXPECT_EQ(Lines[2], u"Target filename: " + FTarget);
  EXPECT_EQ(Lines[3], u"Result :1");
  EXPECT_EQ(Lines[4], u"");
  // A new log is written in the ANSI code page without a mark; each line ends with CR LF.
  const std::string Bytes = LogBytes();
  EXPECT_EQ(Bytes.substr(0, 3), "tes");
  EXPECT_EQ(Bytes.substr(Bytes.size() - 4), "\r\n\r\n");
}

TEST_F(InstallerRun, AppendsInTheExistingFilesEncoding) {
  SetLicClock([] { return EncodeDateTime({2021, 12, 7, 14, 3, 9, 0}); });
  const std::string Marks[] = {"\xEF\xBB\xBF", "\xFF\xFE", ""};
  for (const std::string& Mark : Marks) {
    TLicLogText Earlier;
    Earlier.Encoding = Mark == "\xEF\xBB\xBF" ? TLicLogEncoding::Utf8
                       : Mark.empty()           ? TLicLogEncoding::Ansi
                                                : TLicLogEncoding::Utf16LE;
    Earlier.Lines = {u"earlier run", u""};
    {
      std::ofstream Out(std::filesystem::path(AsWide(FLogPath)), std::ios::binary);
      Out << EncodeLicLog(Earlier);
    }
    EXPECT_EQ(InstallOrUninstall(false, ServiceName, SubFolder, 50000), 1);
    const std::string Bytes = LogBytes();
    EXPECT_EQ(Bytes.substr(0, Mark.size()), Mark);
    const std::vector<std::u16string> Lines = LogLines();
    ASSERT_EQ(Lines.size(), 7u);
    EXPECT_EQ(Lines[0], u"earlier run");
    EXPECT_EQ(Lines[3], u"UNINSTALL 2021/12/07 14:03:09");
    EXPECT_EQ(Lines[5], u"Result :1");
  }
}

TEST_F(InstallerRun, CopyOfAnUnregisteredServiceIsDeletedDirectly) {
  {
    std::ofstream Out(std::filesystem::path(AsWide(FTarget)), std::ios::binary);
    Out << "old copy";
  }
  EXPECT_EQ(InstallOrUninstall(false, ServiceName, SubFolder, 50000), 0);
  const std::vector<std::u16string> Lines = LogLines();
  ASSERT_EQ(Lines.size(), 7u);
  EXPECT_EQ(Lines[3], u"File found.");
  EXPECT_EQ(Lines[4], u"Service status before :65535");
  EXPECT_EQ(Lines[5], u"Result :0");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(AsWide(FTarget))));
}

// ---- Installer runs one at a time ------------------------------------------------------------

namespace {

// A service name of the tests' own, so that its lock is no installer's. A mutex belongs to a
// thread: runs on threads of one process exclude each other as runs in separate processes do.
constexpr char16_t LockTestService[] = u"ZoruInstallerLockTests";
// Long enough never to end a test's wait on a busy machine; it only guards against a hang.
constexpr std::chrono::milliseconds LockGuard{120000};

}  // namespace

TEST(InstallerLock, RunsStartedTogetherDoNotOverlap) {
  constexpr int Runs = 4;
  std::atomic<int> Inside{0}, Overlaps{0}, Waiting{Runs};
  std::vector<int32_t> Results(Runs, -1);
  std::vector<std::thread> Threads;
  for (int I = 0; I < Runs; ++I)
    Threads.emplace_back([&, I] {
      for (--Waiting; Waiting > 0;) Sleep(1);
      Results[I] = RunInstallerAlone(LockTestService, LockGuard, [&, I] {
        if (++Inside > 1) ++Overlaps;
        Sleep(100);
        --Inside;
        return int32_t(I);
      });
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Overlaps, 0);
  for (int I = 0; I < Runs; ++I) EXPECT_EQ(Results[I], I);
}

TEST(InstallerLock, ARunThatEndedWithoutReleasingCountsAsGone) {
  // A thread takes the lock and ends holding it, as a crashed run's process would; the handle
  // kept here keeps the mutex, abandoned, in existence.
  HANDLE Held = nullptr;
  std::thread([&Held] { Held = CreateMutexW(nullptr, TRUE, AsWide(InstallerLockName(LockTestService))); }).join();
  ASSERT_NE(Held, nullptr);
  bool Called = false;
  EXPECT_EQ(RunInstallerAlone(LockTestService, LockGuard, [&Called] {
              Called = true;
              return int32_t(0);
            }),
            0);
  EXPECT_TRUE(Called);
  CloseHandle(Held);
}

TEST(InstallerLock, ARunGivesUpWhenTheOtherOutlastsTheBound) {
  HANDLE Holding = CreateEventW(nullptr, TRUE, FALSE, nullptr), Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(Holding, nullptr);
  ASSERT_NE(Done, nullptr);
  std::thread Other([&] {
    RunInstallerAlone(LockTestService, LockGuard, [&] {
      SetEvent(Holding);
      WaitForSingleObject(Done, DWORD(LockGuard.count()));
      return int32_t(0);
    });
  });
  WaitForSingleObject(Holding, DWORD(LockGuard.count()));
  bool Called = false;
  auto Mark = [&Called] {
    Called = true;
    return int32_t(5);
  };
  EXPECT_EQ(RunInstallerAlone(LockTestService, std::chrono::milliseconds(200), Mark), LicInstallerBusy);
  EXPECT_FALSE(Called);
  SetEvent(Done);
  Other.join();
  // Once the other run has ended, a run goes ahead.
  EXPECT_EQ(RunInstallerAlone(LockTestService, LockGuard, Mark), 5);
  EXPECT_TRUE(Called);
  CloseHandle(Holding);
  CloseHandle(Done);
}

// A run of the installer that finds another one going: with the installer's own bound it waits
// for one that takes 2 s and then does its work; when the other outlasts the bound it does
// nothing and ends with 7, the exit code that tells an administrator another run was going.
TEST(InstallerLock, TheInstallersWaitForAnotherRunAndItsGivingUp) {
  struct {
    const char* Name;
    std::chrono::milliseconds Bound;
    bool OtherEndsAfterTwoSeconds;  // else only once this run has returned
    int32_t Result;
  } const Cases[] = {
      {"the installer's bound", LicInstallerWaitBound, true, 5},
      {"a bound the other run outlasts", std::chrono::milliseconds(200), false, 7},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    HANDLE Holding = CreateEventW(nullptr, TRUE, FALSE, nullptr), Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(Holding, nullptr);
    ASSERT_NE(Done, nullptr);
    std::atomic<bool> OtherEnded{false};
    std::thread Other([&] {
      RunInstallerAlone(LockTestService, LockGuard, [&] {
        SetEvent(Holding);
        if (Case.OtherEndsAfterTwoSeconds) Sleep(2000);
        else WaitForSingleObject(Done, DWORD(LockGuard.count()));
        OtherEnded = true;
        return int32_t(0);
      });
    });
    WaitForSingleObject(Holding, DWORD(LockGuard.count()));
    bool Called = false, CalledAfterTheOther = false;
    EXPECT_EQ(RunInstallerAlone(LockTestService, Case.Bound, [&] {
                Called = true;
                CalledAfterTheOther = OtherEnded;
                return int32_t(5);
              }),
              Case.Result);
    EXPECT_EQ(Called, Case.Result == 5);
    EXPECT_EQ(CalledAfterTheOther, Case.Result == 5);
    SetEvent(Done);
    Other.join();
    CloseHandle(Holding);
    CloseHandle(Done);
  }
}

TEST(InstallerLock, TheLockIsOneForAllSessions) {
  EXPECT_EQ(InstallerLockName(u"ZoruLicNetService"), u"Global\\ZoruLicNetService.Installer");
}

// ---- Service framework ---------------------------------------------------------------------

namespace {

class TTestService : public TService {
public:
  TTestService() : TService(u"ZoruTestService") {}
  TServiceController GetServiceController() override { return nullptr; }
};

struct TCapturedLog {
  std::vector<std::u16string> Messages;
  TCapturedLog() {
    SetEventLogWriter([this](const std::u16string&, const std::u16string& Message, WORD Type) {
      if (Type == EVENTLOG_ERROR_TYPE) Messages.push_back(Message);
    });
  }
  ~TCapturedLog() { SetEventLogWriter(nullptr); }
};

}  // namespace

TEST(ServiceFramework, Defaults) {
  TTestService S;
  EXPECT_EQ(S.DisplayName, u"ZoruTestService");
  EXPECT_EQ(S.ServiceType, TServiceType::stWin32);
  EXPECT_EQ(S.StartType, TStartType::stAuto);
  EXPECT_EQ(S.ErrorSeverity, TErrorSeverity::esNormal);
  EXPECT_FALSE(S.Interactive);
  EXPECT_TRUE(S.AllowStop);
  EXPECT_TRUE(S.AllowPause);
  EXPECT_EQ(S.WaitHint, 5000u);
  EXPECT_TRUE(S.ServiceStartName.empty());
  EXPECT_EQ(TService::ImagePath().front(), u'"');
}

TEST(ServiceFramework, StatesOfARunWithPauseAndStop) {
  TTestService S;
  int Starts = 0, Stops = 0;
  S.OnStart = [&](TService*, bool&) { ++Starts; };
  S.OnStop = [&](TService*, bool&) { ++Stops; };
  // Controls posted before the thread runs are handled in order after the start.
  S.Controller(SERVICE_CONTROL_PAUSE);
  S.Controller(SERVICE_CONTROL_CONTINUE);
  S.Controller(SERVICE_CONTROL_STOP);
  std::vector<DWORD> States;
  S.RunServiceThread([&](const SERVICE_STATUS& Status) {
    // The stop event may outlast a progress tick on a busy machine: one "stop pending" counts.
    if (Status.dwCurrentState == SERVICE_STOP_PENDING && !States.empty() && States.back() == SERVICE_STOP_PENDING)
      return;
    States.push_back(Status.dwCurrentState);
    if (Status.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_EQ(Status.dwControlsAccepted & (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE),
                DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE));
    }
    if (Status.dwCurrentState == SERVICE_START_PENDING) {
      EXPECT_EQ(Status.dwWaitHint, 5000u);
    }
  });
  const std::vector<DWORD> Expected = {SERVICE_START_PENDING,    SERVICE_RUNNING, SERVICE_PAUSE_PENDING,
                                       SERVICE_PAUSED,           SERVICE_CONTINUE_PENDING,
                                       SERVICE_RUNNING,          SERVICE_STOP_PENDING, SERVICE_STOPPED};
  EXPECT_EQ(States, Expected);
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Stops, 1);
}

TEST(ServiceFramework, ProgressIsReportedWhileTheStopEventRuns) {
  // A stop event that takes its time, as the HTTP server's stop does while an answer is still
  // being sent, ends here only once three further "stop pending" reports have come meanwhile.
  TTestService S;
  std::mutex Lock;
  std::condition_variable Reported;
  std::vector<SERVICE_STATUS> Reports;
  bool InStop = false;
  int PendingInStop = 0;
  S.OnStop = [&](TService*, bool&) {
    std::unique_lock<std::mutex> Guard(Lock);
    InStop = true;
    // The time limit only guards against a hang: without progress reports nothing ends the wait.
    Reported.wait_for(Guard, std::chrono::seconds(60), [&] { return PendingInStop >= 3; });
    InStop = false;
  };
  S.Controller(SERVICE_CONTROL_STOP);
  std::vector<std::chrono::steady_clock::time_point> Times;
  S.RunServiceThread([&](const SERVICE_STATUS& Status) {
    std::lock_guard<std::mutex> Guard(Lock);
    Reports.push_back(Status);
    Times.push_back(std::chrono::steady_clock::now());
    if (InStop && Status.dwCurrentState == SERVICE_STOP_PENDING) ++PendingInStop;
    Reported.notify_all();
  });
  EXPECT_GE(PendingInStop, 3);
  // When the reports came, from the first "stop pending" on (shown, not checked: a loaded
  // machine may run any thread late). Each is due a whole second after the first.
  std::string Shown;
  for (size_t I = 3; I + 1 < Times.size(); ++I)
    Shown += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Times[I] - Times[2]).count());
  std::printf("progress reports, ms after the first \"stop pending\":%s\n", Shown.c_str());
  // Start pending, running, then "stop pending" with the checkpoint one higher each time, the
  // wait hint and no controls accepted; "stopped" comes last.
  ASSERT_GE(Reports.size(), 6u);
  EXPECT_EQ(Reports[1].dwCurrentState, DWORD(SERVICE_RUNNING));
  for (size_t I = 2; I + 1 < Reports.size(); ++I) {
    EXPECT_EQ(Reports[I].dwCurrentState, DWORD(SERVICE_STOP_PENDING)) << I;
    EXPECT_EQ(Reports[I].dwCheckPoint, I - 1) << I;
    EXPECT_EQ(Reports[I].dwWaitHint, 5000u) << I;
    EXPECT_EQ(Reports[I].dwControlsAccepted, 0u) << I;
  }
  EXPECT_EQ(Reports.back().dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_EQ(Reports.back().dwCheckPoint, 0u);
  EXPECT_EQ(Reports.back().dwWaitHint, 0u);
}

// While the stop event runs, progress is reported at a fifth of the wait hint: with the
// framework's 5000 ms, three further reports are due within 3 s of the first "stop pending". The
// stop event waits for them at most twice the hint, well before the 15 s in which reports at the
// whole hint would bring them.
TEST(ServiceFramework, ProgressComesAtAFifthOfTheWaitHint) {
  TTestService S;
  ASSERT_EQ(S.WaitHint, 5000u);
  std::mutex Lock;
  std::condition_variable Reported;
  bool InStop = false;
  int PendingInStop = 0;
  S.OnStop = [&](TService*, bool&) {
    std::unique_lock<std::mutex> Guard(Lock);
    InStop = true;
    Reported.wait_for(Guard, std::chrono::milliseconds(2 * S.WaitHint), [&] { return PendingInStop >= 3; });
    InStop = false;
  };
  S.Controller(SERVICE_CONTROL_STOP);
  S.RunServiceThread([&](const SERVICE_STATUS& Status) {
    std::lock_guard<std::mutex> Guard(Lock);
    if (InStop && Status.dwCurrentState == SERVICE_STOP_PENDING) ++PendingInStop;
    Reported.notify_all();
  });
  EXPECT_GE(PendingInStop, 3);
}

TEST(ServiceFramework, ProgressReportsEndBeforeStoppedIsReported) {
  // A progress report still being delivered when the stop event returns holds "stopped" back
  // until it is done. Here the first one is held until the stop event has returned and then
  // for half a second more, or until "stopped" comes, which it must not meanwhile.
  TTestService S;
  S.WaitHint = 500;  // a progress report every 100 ms
  std::mutex Lock;
  std::condition_variable Changed;
  bool Held = false, InReport = false, StopReturned = false, StoppedSeen = false, StoppedDuringReport = false;
  const std::thread::id ServiceThread = std::this_thread::get_id();
  S.OnStop = [&](TService*, bool&) {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait_for(Guard, std::chrono::seconds(60), [&] { return InReport; });  // a hang guard only
    StopReturned = true;
    Changed.notify_all();
  };
  S.Controller(SERVICE_CONTROL_STOP);
  std::vector<DWORD> States;
  S.RunServiceThread([&](const SERVICE_STATUS& Status) {
    std::unique_lock<std::mutex> Guard(Lock);
    States.push_back(Status.dwCurrentState);
    if (Status.dwCurrentState == SERVICE_STOPPED) {
      StoppedDuringReport = InReport;
      StoppedSeen = true;
      Changed.notify_all();
      return;
    }
    if (std::this_thread::get_id() == ServiceThread || Held) return;
    Held = InReport = true;
    Changed.notify_all();
    Changed.wait_for(Guard, std::chrono::seconds(60), [&] { return StopReturned; });  // a hang guard only
    Changed.wait_for(Guard, std::chrono::milliseconds(500), [&] { return StoppedSeen; });
    InReport = false;
  });
  std::lock_guard<std::mutex> Guard(Lock);
  EXPECT_TRUE(Held);
  EXPECT_FALSE(StoppedDuringReport);
  EXPECT_FALSE(InReport);
  ASSERT_FALSE(States.empty());
  EXPECT_EQ(States.back(), DWORD(SERVICE_STOPPED));
}

namespace {

// A service for which no thread can be started for the stop's progress reports.
class TThreadlessService : public TTestService {
public:
  std::function<void()> Fail;

protected:
  std::thread StartProgressThread(std::function<void()>) override {
    Fail();
    return {};
  }
};

}  // namespace

TEST(ServiceFramework, StopWithoutAProgressThreadStillEndsStopped) {
  // The stop event runs and "stopped" is reported, with no progress reports in between.
  const std::pair<const char*, std::function<void()>> Failures[] = {
      {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
      {"no memory", [] { throw std::bad_alloc(); }},
  };
  for (const auto& [Name, Fail] : Failures) {
    SCOPED_TRACE(Name);
    TThreadlessService S;
    S.Fail = Fail;
    int Stops = 0;
    S.OnStop = [&](TService*, bool&) { ++Stops; };
    S.Controller(SERVICE_CONTROL_STOP);
    std::vector<DWORD> States;
    EXPECT_NO_THROW(S.RunServiceThread([&](const SERVICE_STATUS& Status) { States.push_back(Status.dwCurrentState); }));
    const std::vector<DWORD> Expected = {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                         SERVICE_STOPPED};
    EXPECT_EQ(States, Expected);
    EXPECT_EQ(Stops, 1);
  }
}

TEST(ServiceFramework, FailedStartIsLoggedAndStops) {
  TCapturedLog Log;
  TTestService S;
  S.OnStart = [](TService*, bool&) { throw EOSError(u"Port 50000 is in use"); };
  std::vector<SERVICE_STATUS> Reports;
  S.RunServiceThread([&](const SERVICE_STATUS& Status) { Reports.push_back(Status); });
  ASSERT_EQ(Reports.size(), 2u);
  EXPECT_EQ(Reports[1].dwCurrentState, DWORD(SERVICE_STOPPED));
  EXPECT_NE(Reports[1].dwWin32ExitCode, DWORD(NO_ERROR));
  ASSERT_EQ(Log.Messages.size(), 1u);
  EXPECT_EQ(Log.Messages[0], u"Service failed on start: Port 50000 is in use");
}

TEST(ServiceFramework, RunOutsideTheServiceControlManagerLogsTheSystemMessage) {
  TCapturedLog Log;
  // The test program has no "/INSTALL" switch: Run connects to the manager, which fails.
  ZoruLicNetService = nullptr;
  TServiceApplication App;
  App.CreateForm(ZoruLicNetService);
  EXPECT_EQ(App.Run(), 1);
  ASSERT_EQ(Log.Messages.size(), 1u);
  EXPECT_EQ(Log.Messages[0], PlatformSysErrorMessage(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  ZoruLicNetService = nullptr;
}

TEST(ZoruLicNetService, StartListensOnTheLocalMachinesPortAndStopCloses) {
  const uint16_t Saved = ServicePort;
  TRegistry Reg;
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(Reg.OpenKey(ServicePortRegistryKey, true));
  Reg.WriteInteger(u"PortNo", 50123);
  TZoruLicNetService S;
  bool Started = true, Stopped = true;
  S.ServiceStart(&S, Started);
  EXPECT_TRUE(S.Server()->Active());
  EXPECT_EQ(S.Server()->DefaultPort(), 50123);
  // A second start while active changes nothing.
  Reg.WriteInteger(u"PortNo", 50124);
  S.ServiceStart(&S, Started);
  EXPECT_EQ(S.Server()->DefaultPort(), 50123);
  // A second service on the same port cannot start.
  TZoruLicNetService Other;
  Reg.WriteInteger(u"PortNo", 50123);
  EXPECT_THROW(Other.ServiceStart(&Other, Started), Exception);
  S.ServiceStop(&S, Stopped);
  EXPECT_FALSE(S.Server()->Active());
  EXPECT_EQ(S.Server()->Bindings().Count(), 0);
  Reg.DeleteValue(u"PortNo");
  ServicePort = Saved;
}

TEST(SetFirewallRule, AddAndRemoveNeverRaise) {
  // Wine's firewall objects may refuse or lack the calls; the result then is False, never an
  // exception. On Windows with administrator rights both calls succeed.
  bool Added = false, Removed = false;
  EXPECT_NO_THROW(Added = SetFirewallRule(u"ZoruFirewallRuleForTests", u"Service for Zoru Net Licenses", 51727, false));
  EXPECT_NO_THROW(Removed = SetFirewallRule(u"ZoruFirewallRuleForTests", u"", 51727, true));
  std::printf("firewall rule: added %d, removed %d\n", int(Added), int(Removed));
}
