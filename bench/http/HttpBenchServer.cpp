// Bench server: the service's HTTP server with its web module and the real IZoruNetLicenseInfo
// implementation, plus routes of its own on the same server stack:
//   /bare     a bare responder (a fixed short text), the baseline for the SOAP path;
//   /memory   the process's private bytes, committed bytes, working set, threads and the
//             private memory its address space has committed, as "private=<n> pagefile=<n>
//             workingset=<n> threads=<n> commit=<n>" (the threads tell what part of a memory
//             figure the server's connection threads may take; under Wine, pagefile counts only
//             the pages that have been touched, commit counts what a block has committed);
//   /keyfiles the bare responder after reading the two files of the key that the bench's
//             ReadC2V asks for, as the key store reads them (the floor under ReadC2V's cost);
//   /driverfloor the bare responder after the three reads ReadDriverInfo makes, through the
//             service's own routines: the vendor's folder and library, the driver installer's
//             registry key, the service's own version resource (the floor under
//             ReadDriverInfo's cost: what the system charges for them, under Wine some 160 us
//             for the absent registry key alone);
//   /connections the connections the server counts against its cap, this one included, as
//             "connections=<n>": the bench waits on it for the connections of a row to be gone.
// Listens on 127.0.0.1 on a free port, prints "LISTENING <port>" and runs until its standard
// input ends. An argument names the key folder that ReadC2V reads (default: the service's own).
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <iostream>
#include <string>

#include "BsLibrary.h"
#include "Ixar_Implementation.h"
#include "Ixar_Interface.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "LicSystem.h"
#include "WinVersInfo.h"
#include "XmlLibrary.h"
#include "runtime/Streams.h"
#include "web/http/IdHTTPWebBrokerBridge.h"

namespace {

// The key folder the bench's ReadC2V reads, with a trailing separator.
std::u16string KeyFolder;
// The server that answers, for /connections; set before it is activated.
const TIdHTTPWebBrokerBridge* Running = nullptr;

// Opens a file, takes its size and reads it whole, as the key store does; its size, or -1.
int64_t ReadWhole(const std::u16string& Name) {
  try {
    TFileStream Stream(Name, fmOpenRead | fmShareDenyWrite);
    std::string Bytes(size_t(Stream.Size()), '\0');
    if (!Bytes.empty()) Stream.ReadBuffer(Bytes.data(), int32_t(Bytes.size()));
    return int64_t(Bytes.size());
  } catch (...) {
    return -1;
  }
}

// The process's threads, or -1 when the system does not tell.
int ThreadCount() {
  const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (Snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD Self = GetCurrentProcessId();
  int Count = 0;
  THREADENTRY32 Entry{};
  Entry.dwSize = sizeof(Entry);
  for (BOOL More = Thread32First(Snapshot, &Entry); More; More = Thread32Next(Snapshot, &Entry))
    if (Entry.th32OwnerProcessID == Self) ++Count;
  CloseHandle(Snapshot);
  return Count;
}

// The private memory committed in the process's address space, region by region: what the
// system charges for the process's allocations, touched or not.
uint64_t CommittedPrivate() {
  SYSTEM_INFO Info;
  GetSystemInfo(&Info);
  uint64_t Total = 0;
  auto* P = static_cast<const char*>(Info.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION M;
  while (P < static_cast<const char*>(Info.lpMaximumApplicationAddress) && VirtualQuery(P, &M, sizeof(M)) == sizeof(M)) {
    if (M.State == MEM_COMMIT && M.Type == MEM_PRIVATE) Total += M.RegionSize;
    P = static_cast<const char*>(M.BaseAddress) + M.RegionSize;
  }
  return Total;
}

std::string MemoryText() {
  PROCESS_MEMORY_COUNTERS_EX C{};
  C.cb = sizeof(C);
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&C), sizeof(C));
  return "private=" + std::to_string(C.PrivateUsage) + " pagefile=" + std::to_string(C.PagefileUsage) +
         " workingset=" + std::to_string(C.WorkingSetSize) + " threads=" + std::to_string(ThreadCount()) +
         " commit=" + std::to_string(CommittedPrivate());
}

void Handle(TWebRequest& Request, TWebResponse& Response) {
  if (Request.PathInfo() == "/bare") {
    Response.SetContentType("text/plain");
    Response.SetContent("OK");
    return;
  }
  if (Request.PathInfo() == "/memory") {
    Response.SetContentType("text/plain");
    Response.SetContent(MemoryText());
    return;
  }
  if (Request.PathInfo() == "/connections") {
    Response.SetContentType("text/plain");
    Response.SetContent("connections=" + std::to_string(Running ? Running->ConnectionCount() : 0));
    return;
  }
  if (Request.PathInfo() == "/keyfiles") {
    const int64_t Status = ReadWhole(KeyFolder + u"2_1234567890.c2v");
    const int64_t Ini = ReadWhole(KeyFolder + u"2_1234567890.ini");
    Response.SetContentType("text/plain");
    Response.SetContent(std::to_string(Status) + " " + std::to_string(Ini));
    if (Status < 0 || Ini < 0) Response.SetStatusCode(500);
    return;
  }
  if (Request.PathInfo() == "/driverfloor") {
    ReadVendorLibVersion();
    ReadDriverPackageVersion();
    BsVersionInfoValue(isFileVersion);
    Response.SetContentType("text/plain");
    Response.SetContent("OK");
    return;
  }
  WebRequestHandler()->HandleRequest(Request, Response);
}

}  // namespace

int main(int argc, char** argv) {
  BsLibraryStartup();
  if (argc > 1) {
    std::u16string Folder;
    for (const char* P = argv[1]; *P; ++P) Folder += char16_t(static_cast<unsigned char>(*P));
    SetLicKeyInfoComponent(std::make_shared<TLicFileKeyStore>(Folder));
    KeyFolder = Folder;
  } else {
    KeyFolder = LicDefaultKeyFolder();
  }
  if (!KeyFolder.empty() && KeyFolder.back() != u'\\') KeyFolder += u'\\';
  XmlLibraryStartup();
  Ixar_InterfaceStartup();
  Ixar_ImplementationStartup();
  WebRequestHandler()->SetWebModuleClass(WebModuleClass);
  {
    TIdHTTPWebBrokerBridge Server;
    Server.Bindings().Add("127.0.0.1", 0);
    Server.SetRequestHandler(Handle);
    Running = &Server;
    Server.SetActive(true);
    std::cout << "LISTENING " << Server.ListeningPorts().at(0) << std::endl;
    std::string Line;
    while (std::getline(std::cin, Line)) {
    }
    Server.SetActive(false);
    Running = nullptr;
  }
  XmlLibraryShutdown();
  BsLibraryShutdown();
  return 0;
}
