// A small service framework over the service control manager: the service object with its
// settings and events, the dispatcher, the control handler that posts to the service thread,
// the status reports, the "/INSTALL", "/UNINSTALL" and "/SILENT" switches and event-log entries.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class TServiceType { stWin32, stDevice, stFileSystem };
enum class TStartType { stBoot, stSystem, stAuto, stManual, stDisabled };
enum class TErrorSeverity { esIgnore, esNormal, esSevere, esCritical };
// The service states as the service control manager numbers them.
enum class TCurrentStatus : uint32_t {
  csStopped = SERVICE_STOPPED,
  csStartPending = SERVICE_START_PENDING,
  csStopPending = SERVICE_STOP_PENDING,
  csRunning = SERVICE_RUNNING,
  csContinuePending = SERVICE_CONTINUE_PENDING,
  csPausePending = SERVICE_PAUSE_PENDING,
  csPaused = SERVICE_PAUSED,
};

// The control handler registered with the service control manager. Each service supplies a
// free function that forwards to its object's Controller.
using TServiceController = void(WINAPI*)(DWORD CtrlCode);

class TService;
using TServiceEvent = std::function<void(TService* Sender)>;
using TStartEvent = std::function<void(TService* Sender, bool& Started)>;
using TStopEvent = std::function<void(TService* Sender, bool& Stopped)>;

// Writes an entry to the event log under Source. Replaceable so that tests can see the entries;
// the default writes to the system's event log.
using TEventLogWriter = std::function<void(const std::u16string& Source, const std::u16string& Message, WORD EventType)>;
void SetEventLogWriter(TEventLogWriter Writer);  // an empty writer restores the default
void WriteEventLog(const std::u16string& Source, const std::u16string& Message, WORD EventType);

class TService {
public:
  explicit TService(std::u16string AName);
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Settings, with the framework's defaults: a service in its own process, automatic start,
  // normal error severity, not interactive, stop and pause accepted, wait hint 5000 ms, no
  // dependencies, no account name (the local system account).
  std::u16string Name;
  std::u16string DisplayName;
  TServiceType ServiceType = TServiceType::stWin32;
  TStartType StartType = TStartType::stAuto;
  TErrorSeverity ErrorSeverity = TErrorSeverity::esNormal;
  bool Interactive = false;
  bool AllowStop = true;
  bool AllowPause = true;
  uint32_t WaitHint = 5000;
  std::vector<std::u16string> Dependencies;
  std::u16string ServiceStartName;
  std::u16string Password;

  // Events. OnStart and OnStop run on the service thread; the install events on the thread that
  // runs the application's "/INSTALL" or "/UNINSTALL" switch.
  TStartEvent OnStart;
  TStopEvent OnStop;
  TServiceEvent AfterInstall;
  TServiceEvent BeforeUninstall;

  // The handler to register for this service (a free function that calls Controller).
  virtual TServiceController GetServiceController() = 0;
  // Called by that handler: posts the control code to the service thread.
  void Controller(DWORD CtrlCode);

  TCurrentStatus Status() const;
  // "Service failed on %s: %s" and the system's messages go here: the event log under Name.
  void LogMessage(const std::u16string& Message, WORD EventType = EVENTLOG_ERROR_TYPE);

  // Framework internals, public for the application object and for tests.
  void Install(SC_HANDLE Manager);
  void Uninstall(SC_HANDLE Manager);
  // Runs the service under the service control manager (the service's ServiceMain).
  void Main();
  // Runs the service thread's work: the start event, then the posted controls until a stop.
  // While the stop event runs, "stop pending" is reported again each time a further fifth of
  // WaitHint (at least 100 ms) has passed since the first, with the checkpoint one higher each
  // time. When no thread can be started for these reports, the stop runs without them.
  // ReportStatusFunc receives every status report (tests run the thread without a manager), from
  // the service thread and, while the stop event runs, from a thread of its own, one at a time.
  void RunServiceThread(const std::function<void(const SERVICE_STATUS&)>& ReportStatusFunc);
  // The service's command line as registered: the program's full path, in double quotes.
  static std::u16string ImagePath();

protected:
  // Starts the thread that reports progress while the stop event runs. Replaceable so that tests
  // can make it fail as the system may (std::system_error, std::bad_alloc).
  virtual std::thread StartProgressThread(std::function<void()> Body);

private:
  mutable std::mutex FLock;
  std::condition_variable FPosted;
  std::deque<DWORD> FControls;
  TCurrentStatus FStatus = TCurrentStatus::csStopped;
  DWORD FCheckPoint = 0;
  DWORD FWin32ExitCode = NO_ERROR;
  SERVICE_STATUS_HANDLE FStatusHandle = nullptr;

  void ReportStatus(TCurrentStatus NewStatus, const std::function<void(const SERVICE_STATUS&)>& Report);
  bool DoStart();
  bool DoStop();
  // Reports "stop pending", then runs the stop event while reporting it again with a growing
  // checkpoint; the stop event's result.
  bool StopWithProgress(const std::function<void(const SERVICE_STATUS&)>& Report);
  DWORD WaitForControl();
};

class TServiceApplication {
public:
  // With the default (false) the application is always initialised by the program's entry.
  bool DelayInitialize = false;

  // True when the command line holds "/INSTALL" or "/UNINSTALL" (or with "-", any letter case).
  bool Installing() const;
  void Initialize();
  // Creates the service object, keeps it and stores it in Reference.
  template <class T>
  void CreateForm(T*& Reference) {
    auto Service = std::make_unique<T>();
    Reference = Service.get();
    FService = std::move(Service);
  }
  // With "/INSTALL" or "/UNINSTALL" (and "/SILENT" to keep quiet) installs or uninstalls the
  // service and returns 0 on success, 1 on failure; otherwise connects to the service control
  // manager and runs the service until it stops (0; when the connection fails the system's
  // message goes to the event log and the result is 1).
  int Run();

  TService* Service() const { return FService.get(); }
  // Installs (true) or uninstalls the service; reports the result on the console unless Silent.
  int RegisterServices(bool Install, bool Silent);

private:
  bool FInitialized = false;
  std::unique_ptr<TService> FService;
};

TServiceApplication& Application();

// True when the program's command line holds the switch Name led by "-" or "/", in any case.
bool FindCmdLineSwitch(const std::u16string& Name);
