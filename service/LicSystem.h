// System routines of the service: the date-time settings with which it writes dates, and the
// routines behind the driver-information answer that read the key vendor's installed
// software. Routines that touch the system report failure by their result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/DateTime.h"

// ---- Date-time settings and rendering -------------------------------------------------------

// The invariant format settings with the short date format "yyyy/MM/dd": date separator "/",
// time separator ":", long time format "HH:nn:ss". A new value on every call.
TFormatSettings InitLicFormatSettings();

// The general date-time form with the settings of InitLicFormatSettings: "yyyy/MM/dd", and
// " HH:nn:ss" only when the time of day is not exactly midnight (milliseconds are not
// written). A value outside 0001..9999 raises EConvertError.
std::u16string LicDateTimeToStr(TDateTime Value);

#ifdef _WIN32
// Creates Path (absolute, "\" separated, with or without a trailing delimiter) and every
// missing folder above it. True when the folder exists afterwards.
bool LicForceDirectories(const std::u16string& Path);

// The path of a machine's shell folder (a CSIDL_ value below 256), as the shell names it now;
// empty when the shell cannot name it. Such folders do not move while the service runs, and
// asking the shell reads its registry keys each time, which every request would pay: once named,
// the path is kept for the process and read without a lock.
std::u16string LicKeptShellFolder(int Csidl);
#endif

// ---- Driver information ----------------------------------------------------------------------

// The key vendor's fixed places.
inline constexpr char16_t LicVendorSharedSubFolder[] = u"Tervan Shared\\TKEY\\";
inline constexpr char16_t LicVendorLibFileName[] = u"tkeyvlib_93071.dll";
inline constexpr char16_t LicDriverInstallerKey[] = u"SOFTWARE\\Tervan Key Systems\\TKEY\\Driver\\Installer";
inline constexpr char16_t LicDriverPackageVersionValue[] = u"DrvPkgVersion";

// True when Text is "major.minor": the text before its first "." and all the text after it
// each convert as a whole to a 32-bit signed integer (so 8.31 is accepted, 8.31.0, 8, "8."
// and ".31" are not).
bool ParseMajorMinor(const std::u16string& Text);

// The leading run of decimal digits of Text and, when a "." follows it, that dot and the run of
// digits after it: 7.100.3.0 gives 7.100, 7 gives 7, "7." gives "7.", v7 gives nothing.
std::u16string CutMajorMinor(const std::u16string& Text);

// The key vendor's places are those of the 32-bit system: the 64-bit build reads its registry key
// in the 32-bit registry view (KEY_WOW64_32KEY) and its library under the 32-bit common program
// files folder (CSIDL_PROGRAM_FILES_COMMONX86), where the 32-bit build is directed on 64-bit
// Windows.
//
// The key vendor's shared folder ("Tervan Shared\TKEY\" in the common program files folder)
// with a trailing delimiter, created when missing; empty when it cannot be named or created.
std::u16string GetVendorSharedFolder();

// The file version of the vendor library in the shared folder cut to major.minor; empty when
// the file or its version is missing. Never raises.
std::u16string ReadVendorLibVersion();

// The registry value "DrvPkgVersion" of the vendor's driver installer when ParseMajorMinor
// accepts it, else empty. Never raises.
std::u16string ReadDriverPackageVersion();

// ---- Installer -------------------------------------------------------------------------------

// Installs (true) or uninstalls the service: copies the running program to
// GetProgramTargetPath(SubFolder, its file name) and lets the copy register itself with
// "/INSTALL /SILENT" (an earlier copy is first unregistered with "/UNINSTALL /SILENT" and
// deleted), and appends the run's lines to the cumulative log in GetCustomerFolder.
// Exit codes: 0 done (installed and running, or the copy deleted); 1 no installed copy to
// uninstall; 2 no target folder; 3 the installed copy could not be deleted; 4 the copy is
// missing after copying; 5 installed but not running; 6 an exception ended the run (log
// unchanged). Raises nothing.
int32_t InstallOrUninstall(bool Install, const std::u16string& ServiceName, const std::u16string& SubFolder,
                           int32_t Port);

// The per-user log folder (local application data, "Zoru\ZoruLicCustomer\"), with a trailing
// delimiter, created when missing; empty on failure.
std::u16string GetCustomerFolder();
// The installed copy's full path: program files, "Zoru\", SubFolder, FileName; its folder is
// created when missing. Empty on failure.
std::u16string GetProgramTargetPath(const std::u16string& SubFolder, const std::u16string& FileName);
// The service's current state (1 stopped .. 7 paused), or 0xFFFF when it cannot be had.
uint32_t QueryServiceState(const std::u16string& ServiceName);
inline constexpr uint32_t LicServiceStateUnknown = 0xFFFF;

#ifdef _WIN32
// The process that runs a service, held from the moment this object is made so that its end can
// be waited for: the service control manager names the process only while the service runs, so
// it is taken before the service is asked to stop. None is held when the service does not run
// or cannot be asked.
class TServiceProcess {
public:
  explicit TServiceProcess(std::u16string ServiceName);
  ~TServiceProcess();
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  // Waits until the service control manager reports the service stopped (or can no longer tell
  // its state) and the held process has ended, for at most Bound. True when both came within it.
  bool WaitStopped(std::chrono::milliseconds Bound) const;

private:
  std::u16string FServiceName;
  void* FProcess = nullptr;
};

// How long uninstalling waits, after the service was asked to stop, for the service control
// manager to report it stopped and for its process to end: the HTTP server's stop grace for
// answers being sent, with room for handlers that are still working and for a busy machine.
// Past it, uninstalling goes on as if the service had stopped.
inline constexpr std::chrono::milliseconds LicServiceStopBound{30000};
// How long installing waits, after the service was started, for a service that is still start
// pending to run, before it reports the state it has.
inline constexpr std::chrono::milliseconds LicServiceStartBound{30000};

// Installer runs of one service never overlap: two of them at once would each find no copy, or
// the other's copy half made, delete the copy the other has just registered, and each write back
// the log it read, losing the other's block. A run takes a system-wide named mutex for all it
// does, the port's registry value and the log included.
//
// The mutex's name for a service: "Global\" (one for every session), the service name and
// ".Installer".
std::u16string InstallerLockName(const std::u16string& ServiceName);
// Calls Run (one installer run of ServiceName) while it holds that mutex, and returns Run's
// result. A run that finds another one going waits for it at most Bound; a run whose process
// ended without releasing the mutex (it crashed) counts as gone. When the other run still goes
// after Bound, Run is not called and the result is LicInstallerBusy; when the mutex cannot be
// made or waited for, Run is not called and the result is 6 (an error ended the run).
int32_t RunInstallerAlone(const std::u16string& ServiceName, std::chrono::milliseconds Bound,
                          const std::function<int32_t()>& Run);
inline constexpr int32_t LicInstallerBusy = 7;
// How long a run waits for another one: longer than a whole run takes. The longest run installs
// over a running copy; the bounds of its own waits add up to 93 s (LicServiceStopBound in the old
// copy's "/UNINSTALL" run, that run's 3 s pause, LicServiceStopBound again for the old service's
// process to end, LicServiceStartBound for the new service to run). The other 87 s are for the
// programs it starts and waits for: the old and the new copy's framework runs, and the command
// interpreter and net that each of them runs, whose stop and start come on top of those waits.
inline constexpr std::chrono::milliseconds LicInstallerWaitBound{180000};
#endif

// The log's file name for a program path and an action word ("INSTALL", "UNINSTALL"): the
// program's name and extension, "_" and the action, with the extension from the last "."
// replaced by ".log" (ZoruLicNetService.exe gives ZoruLicNetService.log for both actions; a
// name without "." gives name_INSTALL.log).
std::u16string InstallLogFileName(const std::u16string& ProgramPath, const std::u16string& Action);

// The installer's log text: its lines and the encoding in which it was read and is written back.
enum class TLicLogEncoding { Ansi, Utf8, Utf16LE, Utf16BE };
struct TLicLogText {
  std::vector<std::u16string> Lines;
  TLicLogEncoding Encoding = TLicLogEncoding::Ansi;
};
// Decodes a file's bytes: a UTF-8 or UTF-16 byte-order mark selects that encoding, otherwise the
// system's ANSI code page; lines may end with CR LF, LF or CR.
TLicLogText DecodeLicLog(const std::string& Bytes);
// Encodes the lines, each ended by CR LF, in the text's encoding, with its byte-order mark.
std::string EncodeLicLog(const TLicLogText& Text);

// The clock of the installer's date line: local time unless a test sets its own (empty:
// local time again).
using TLicClock = std::function<TDateTime()>;
void SetLicClock(TLicClock Clock);
TDateTime LicNow();

// ---- Firewall --------------------------------------------------------------------------------

// Adds (Remove false) an inbound rule that allows TCP to the local Port for all profiles, named
// RuleName with Description, or removes the rule named RuleName (Remove true), through the
// firewall's automation objects. True when the firewall accepted the change; False, never an
// exception, when it refused or its objects are missing.
bool SetFirewallRule(const std::u16string& RuleName, const std::u16string& Description, int32_t Port, bool Remove);
