// What a ReadC2V request costs once it is read, for status documents of 64 KiB, 256 KiB and
// 1 MiB of two shapes: text-heavy (one element holding lines of hex digits, an image of the
// key's memory) and element-heavy (one <feature id=".." name=".." expires="never" /> per line).
// Each request is served whole on an in-memory connection, through the service's own web
// module, the real implementation and a file key store. Printed beside their targets:
//   - ReadC2V's cost per byte at each size against its cost at 64 KiB (target: 1 MiB within
//     1.3 times);
//   - ReadC2V's rate against the XML library's own load (LoadFromFile) and save (SaveToString)
//     of the same file, measured in the same run (target: 0.6 or more at every size, 0.7 at
//     1 MiB);
//   - one ReadC2V request's peak heap against its document (target: at most 8 times for text,
//     11.5 for elements);
//   - the time and the peak heap of a ReadC2V request whose key's .ini is as large as the store
//     reads it, against those of a request whose key's status document is 64 KiB (target: at most
//     as much);
//   - the peak heap of a ReadC2V request whose envelope carries 1 MiB of small elements in its
//     header, and of the worst shapes of an envelope and of a status document, against the
//     README's bounds: 47 bytes per byte of the body, 48 per byte of the document, and 128 KiB.
// The program is built twice. bench_c2v runs on the service's own allocator and measures the
// times, each the best of the runs (5 unless given). bench_c2v_heap replaces the allocator by
// one that counts the bytes held (each block carrying its size) and measures the peaks: what
// the heap held beyond what it held before the request.
//   bench_c2v [runs]
//   bench_c2v_heap
#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "BsLibrary.h"
#include "Ixar_Implementation.h"
#include "Ixar_Interface.h"
#include "Ixar_WM.h"
#include "LicKeyInfoEx.h"
#include "StatusDocuments.h"
#include "XmlLibrary.h"
#include "XmlSimpleFile.h"
#include "web/http/HttpConnection.h"
#include "web/webbroker/WebRequestHandler.h"

#ifdef ZORU_BENCH_COUNT_HEAP
// --- heap accounting: each block carries its size in a 16-byte header ---

namespace {

constexpr size_t HeaderSize = 16;
std::atomic<bool> Counting{false};
std::atomic<int64_t> Live{0};
std::atomic<int64_t> Peak{0};

#ifdef _WIN32
// One heap of the system, as each thread of the service allocates from one.
HANDLE OwnHeap() {
  static HANDLE H = HeapCreate(0, 0, 0);
  return H;
}
void* RawAllocate(size_t N) { return HeapAlloc(OwnHeap(), 0, N); }
void RawFree(void* P) { HeapFree(OwnHeap(), 0, P); }
#else
void* RawAllocate(size_t N) { return std::malloc(N); }
void RawFree(void* P) { std::free(P); }
#endif

void* Allocate(size_t N) noexcept {
  if (N > SIZE_MAX - HeaderSize) return nullptr;
  auto* Block = static_cast<size_t*>(RawAllocate(N + HeaderSize));
  if (!Block) return nullptr;
  Block[0] = N;
  Block[1] = 0;
  if (Counting.load(std::memory_order_relaxed)) {
    Block[1] = 1;
    const int64_t Now = Live.fetch_add(int64_t(N), std::memory_order_relaxed) + int64_t(N);
    int64_t Seen = Peak.load(std::memory_order_relaxed);
    while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now, std::memory_order_relaxed)) {
    }
  }
  return reinterpret_cast<char*>(Block) + HeaderSize;
}

void Release(void* P) noexcept {
  if (!P) return;
  auto* Block = reinterpret_cast<size_t*>(static_cast<char*>(P) - HeaderSize);
  // Blocks made while counting are uncounted when freed, whenever that is.
  if (Block[1]) Live.fetch_sub(int64_t(Block[0]), std::memory_order_relaxed);
  RawFree(Block);
}

void* AllocateOrThrow(size_t N) {
  if (void* P = Allocate(N)) return P;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t N) { return AllocateOrThrow(N); }
void* operator new[](size_t N) { return AllocateOrThrow(N); }
void* operator new(size_t N, const std::nothrow_t&) noexcept { return Allocate(N); }
void* operator new[](size_t N, const std::nothrow_t&) noexcept { return Allocate(N); }
void operator delete(void* P) noexcept { Release(P); }
void operator delete[](void* P) noexcept { Release(P); }
void operator delete(void* P, size_t) noexcept { Release(P); }
void operator delete[](void* P, size_t) noexcept { Release(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { Release(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { Release(P); }

namespace {

constexpr bool CountsHeap = true;

// The peak that Body's allocations reach beyond what the heap held before it (only blocks made
// while counting are counted, so what was held before counts as 0).
int64_t PeakOf(const std::function<void()>& Body) {
  Live = 0;
  Peak = 0;
  Counting = true;
  Body();
  Counting = false;
  return Peak.load();
}

}  // namespace
#else
namespace {
constexpr bool CountsHeap = false;
int64_t PeakOf(const std::function<void()>&) { return 0; }
}  // namespace
#endif

namespace {

// --- the requests ---

// A connection that hands out one request and keeps nothing of what is sent but its size and
// its first bytes, so that the bench's own memory stays out of the peak.
class TBenchChannel : public THttpChannel {
public:
  explicit TBenchChannel(const std::string& AInput) : Input(AInput) {}
  TSocketStatus Receive(char* Buffer, size_t Size, TClock::time_point, size_t& Received) override {
    Received = std::min(Size, Input.size() - Pos);
    if (Received == 0) return TSocketStatus::Closed;
    Input.copy(Buffer, Received, Pos);
    Pos += Received;
    return TSocketStatus::Ok;
  }
  bool Send(const char* Data, size_t Size, TClock::time_point) override {
    if (Sent == 0) Head.assign(Data, std::min<size_t>(Size, sizeof(Head) - 1));
    Sent += Size;
    return true;
  }
  void ShutdownSend() override {}
  bool EnterPhase(THttpPhase, bool& Stopping) override {
    Stopping = false;
    return true;
  }
  void LookUpAddresses(std::string& LocalAddr, uint16_t& LocalPort, std::string& RemoteAddr) override {
    LocalAddr = RemoteAddr = "127.0.0.1";
    LocalPort = 1;
  }

  const std::string& Input;
  size_t Pos = 0;
  size_t Sent = 0;
  // The answer's first bytes, in a buffer of the channel itself.
  struct THead {
    char Bytes[2048] = {};
    size_t Size = 0;
    void assign(const char* Data, size_t N) {
      std::copy(Data, Data + N, Bytes);
      Size = N;
    }
  } Head;
  std::string_view Answer() const { return std::string_view(Head.Bytes, Head.Size); }
};

// Serves one request; false when its answer does not begin with Expected (by default a 200 whose
// "return" is true).
bool Serve(const std::string& Request, std::string_view Expected = "HTTP/1.1 200", std::string_view Return = "true") {
  TBenchChannel Channel(Request);
  ServeHttpConnection(Channel, THttpTimeouts{}, nullptr);
  const std::string_view A = Channel.Answer();
  return A.starts_with(Expected) &&
         (Return.empty() || A.find(">" + std::string(Return) + "</return>") != std::string_view::npos);
}

// The README's bounds on what a request holds: bytes per byte of its body (with a
// Content-Length), or of its key's document for ReadC2V, and a fixed part.
constexpr double EnvelopeBoundPerByte = 47;
constexpr double DocumentBoundPerByte = 48;
constexpr int64_t BoundFixed = 128 * 1024;

std::string Repeat(const std::string& S, size_t Count) {
  std::string R;
  for (size_t I = 0; I < Count; ++I) R += S;
  return R;
}

std::string SoapPost(const std::string& Body) {
  return "POST /soap HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "SOAPAction: \"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadC2V\"\r\n"
         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// A ReadC2V envelope; Header goes into the envelope's header.
std::string ReadC2VEnvelope(uint64_t KeyID, const std::string& Header = {}) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
         (Header.empty() ? std::string() : "<soap-env:Header>" + Header + "</soap-env:Header>") +
         "<soap-env:Body><ns0:ReadC2V xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\"><KeyType>2</KeyType>"
         "<KeyID>" + std::to_string(KeyID) + "</KeyID></ns0:ReadC2V></soap-env:Body></soap-env:Envelope>\n";
}

constexpr char KeyIni[] = "[Key]\nKeyType=2\nNetType=5\nUserNumber=4711\nKeyNumber=815\nVersionMajor=7\n"
                          "VersionMinor=12\nHWVersionMajor=3\nHWVersionMinor=1\nProductionDate=2021-05-13 14:22:07\n";

void WriteFile(const std::filesystem::path& P, const std::string& Bytes) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), std::streamsize(Bytes.size()));
}

double TimeMs(const std::function<void()>& Body) {
  const auto T0 = std::chrono::steady_clock::now();
  Body();
  const auto T1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(T1 - T0).count();
}

double BestMs(int Runs, const std::function<void()>& Body) {
  double Best = 1e300;
  for (int R = 0; R < Runs; ++R) Best = std::min(Best, TimeMs(Body));
  return Best;
}

const char* Verdict(bool Met) { return Met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  BsLibraryStartup();
  XmlLibraryStartup();
  Ixar_InterfaceStartup();
  Ixar_ImplementationStartup();
  WebRequestHandler()->SetWebModuleClass(WebModuleClass);

  const std::filesystem::path Folder = std::filesystem::absolute("c2v-bench-keys");
  std::filesystem::create_directories(Folder);
  SetLicKeyInfoComponent(std::make_shared<TLicFileKeyStore>(Folder.u16string()));

  const size_t Sizes[] = {64 * 1024, 256 * 1024, 1024 * 1024};
  bool AllMet = true;
  if (CountsHeap) {
    std::printf("Peak heap of one ReadC2V request through the web module, against its document\n");
    std::printf("%-14s %9s %11s %14s\n", "document", "size", "peak MiB", "peak / doc");
    std::printf("%-14s %9s %11s %14s\n", "", "", "", "(<= 8.0, 11.5)");
  } else {
    std::printf("ReadC2V through the web module, best of %d; XML = LoadFromFile + SaveToString of the same file\n",
                Runs);
    std::printf("%-14s %9s %11s %11s %12s %16s\n", "document", "size", "ReadC2V ms", "XML ms", "XML / C2V",
                "per byte / 64K");
    std::printf("%-14s %9s %11s %11s %12s %16s\n", "", "", "", "", "(>= 0.60/0.70)", "(1 MiB <= 1.30)");
  }
  uint64_t KeyID = 100;
  for (const TStatusShape Shape : {TStatusShape::Text, TStatusShape::Elements}) {
    struct TCase {
      size_t Size;
      std::string Request;
      std::u16string File;
      double C2VMs = 1e300, XmlMs = 1e300;
    };
    std::vector<TCase> Cases;
    for (const size_t Size : Sizes) {
      ++KeyID;
      const std::string Stem = "2_" + std::to_string(KeyID);
      WriteFile(Folder / (Stem + ".c2v"), StatusDocument(Shape, Size));
      WriteFile(Folder / (Stem + ".ini"), KeyIni);
      Cases.push_back({Size, SoapPost(ReadC2VEnvelope(KeyID)), (Folder / (Stem + ".c2v")).u16string()});
      if (!Serve(Cases.back().Request)) {
        std::printf("%s, %zu bytes: ReadC2V did not answer true\n", StatusShapeName(Shape), Size);
        return 1;
      }
    }
    if (CountsHeap) {
      for (const TCase& C : Cases) {
        const int64_t PeakBytes = PeakOf([&] { Serve(C.Request); });
        const double PeakRatio = double(PeakBytes) / double(C.Size);
        const double Target = Shape == TStatusShape::Text ? 8.0 : 11.5;
        AllMet = AllMet && PeakRatio <= Target;
        std::printf("%-14s %5zu KiB %11.2f %7.2f %-6s\n", StatusShapeName(Shape), C.Size / 1024,
                    double(PeakBytes) / 1048576.0, PeakRatio, Verdict(PeakRatio <= Target));
      }
      continue;
    }
    // The runs of every size and of both measures take turns, so that a machine busy with other
    // work weighs on all of them alike.
    for (int R = 0; R < Runs; ++R)
      for (TCase& C : Cases) {
        C.C2VMs = std::min(C.C2VMs, TimeMs([&] { Serve(C.Request); }));
        C.XmlMs = std::min(C.XmlMs, TimeMs([&] {
          TXmlSimpleFile Doc;
          Doc.LoadFromFile(C.File, 65001);
          std::u16string Out;
          Doc.SaveToString(Out);
        }));
      }
    const double PerByte64 = Cases[0].C2VMs / double(Cases[0].Size);
    for (const TCase& C : Cases) {
      const double Growth = C.C2VMs / double(C.Size) / PerByte64;
      const double Rate = C.XmlMs / C.C2VMs;
      const bool Last = C.Size == Sizes[2];
      const bool RateMet = Rate >= (Last ? 0.7 : 0.6), GrowthMet = !Last || Growth <= 1.3;
      AllMet = AllMet && RateMet && GrowthMet;
      std::printf("%-14s %5zu KiB %11.2f %11.2f %5.2f %-6s %9.2f %-6s\n", StatusShapeName(Shape), C.Size / 1024, C.C2VMs,
                  C.XmlMs, Rate, Verdict(RateMet), Growth, Last ? Verdict(GrowthMet) : "");
    }
  }

  // The cost that every request has, whatever its key: a key of a few bytes.
  if (!CountsHeap) {
    WriteFile(Folder / "2_100.c2v", "<keystatus><memory>00</memory></keystatus>\n");
    WriteFile(Folder / "2_100.ini", KeyIni);
    const std::string Request = SoapPost(ReadC2VEnvelope(100));
    if (!Serve(Request)) {
      std::printf("the small key was not answered true\n");
      return 1;
    }
    const std::u16string File = (Folder / "2_100.c2v").u16string();
    double C2VMs = 1e300, XmlMs = 1e300;
    for (int R = 0; R < Runs; ++R) {
      C2VMs = std::min(C2VMs, TimeMs([&] { Serve(Request); }));
      XmlMs = std::min(XmlMs, TimeMs([&] {
        TXmlSimpleFile Doc;
        Doc.LoadFromFile(File, 65001);
        std::u16string Out;
        Doc.SaveToString(Out);
      }));
    }
    std::printf("a key of a few bytes (what every request costs): ReadC2V %.3f ms, XML %.3f ms\n", C2VMs, XmlMs);
  }

  // Keys whose .ini is as large as the store reads, beside a key whose status document is 64 KiB
  // of text (and whose .ini is small): per request, such a .ini is to cost no more than that
  // document, in time and in peak heap. One .ini holds distinct short names, each unlike every
  // one before it; the other one user name of the whole file.
  {
    const size_t IniSize = size_t(TLicFileKeyStore::MaxIniFileSize);
    const std::string Small = "<keystatus><memory>00</memory></keystatus>\n";
    std::string Names = "[Key]\n";
    for (unsigned I = 0; Names.size() + 12 + sizeof KeyIni <= IniSize; ++I) {
      char Line[16];
      std::snprintf(Line, sizeof Line, "n%x=\n", I);
      Names += Line;
    }
    Names += std::string_view(KeyIni).substr(std::strlen("[Key]\n"));  // the entries, in the same section
    std::string UserName = std::string(KeyIni) + "UserName=";
    UserName += std::string(IniSize - UserName.size() - 1, 'u') + "\n";
    struct TIniKey {
      const char* Name;
      std::string Status, Ini;
      std::string Request;
      double Ms = 1e300;
      int64_t Peak = 0;
    };
    TIniKey IniKeys[] = {
        {"64 KiB status document", StatusDocument(TStatusShape::Text, 64 * 1024), KeyIni},
        {"64 KiB .ini, distinct names", Small, Names},
        {"64 KiB .ini, one user name", Small, UserName},
    };
    uint64_t IniKeyID = 120;
    for (TIniKey& K : IniKeys) {
      const std::string Stem = "2_" + std::to_string(IniKeyID);
      WriteFile(Folder / (Stem + ".c2v"), K.Status);
      WriteFile(Folder / (Stem + ".ini"), K.Ini);
      K.Request = SoapPost(ReadC2VEnvelope(IniKeyID++));
      if (!Serve(K.Request)) {
        std::printf("%s: ReadC2V did not answer true\n", K.Name);
        return 1;
      }
    }
    for (int R = 0; R < (CountsHeap ? 1 : Runs); ++R)
      for (TIniKey& K : IniKeys) {
        if (CountsHeap) K.Peak = PeakOf([&] { Serve(K.Request); });
        else K.Ms = std::min(K.Ms, TimeMs([&] { Serve(K.Request); }));
      }
    const TIniKey& Doc = IniKeys[0];
    for (const TIniKey& K : IniKeys) {
      const double Ratio = CountsHeap ? double(K.Peak) / double(Doc.Peak) : K.Ms / Doc.Ms;
      const bool Met = Ratio <= 1.0;
      if (&K != &Doc) AllMet = AllMet && Met;
      if (CountsHeap)
        std::printf("ReadC2V, key of a %-28s peak %7.3f MiB, %5.2f x the 64 KiB document's %s\n", K.Name,
                    double(K.Peak) / 1048576.0, Ratio, &K == &Doc ? "" : Verdict(Met));
      else
        std::printf("ReadC2V, key of a %-28s %9.3f ms, %5.2f x the 64 KiB document's %s\n", K.Name, K.Ms, Ratio,
                    &K == &Doc ? "" : Verdict(Met));
    }
  }

  // 1 MiB of small elements in the envelope's header, of a ReadC2V of a 64 KiB document.
  {
    const size_t Room = 1024 * 1024 - ReadC2VEnvelope(101, "-").size() + 1;
    std::string Fill;
    while (Fill.size() + 4 <= Room) Fill += "<a/>";
    const size_t Body = ReadC2VEnvelope(101, Fill).size();
    const std::string Request = SoapPost(ReadC2VEnvelope(101, Fill));
    if (!Serve(Request)) {
      std::printf("the envelope of small elements was not answered true\n");
      return 1;
    }
    if (CountsHeap) {
      const int64_t PeakBytes = PeakOf([&] { Serve(Request); });
      const double Ratio = double(PeakBytes) / double(Body);
      const double Bound = (EnvelopeBoundPerByte * double(Body) + double(BoundFixed)) / double(Body);
      AllMet = AllMet && Ratio <= Bound;
      std::printf("envelope of 1 MiB of <a/> (%zu bytes), ReadC2V of 64 KiB: peak %.2f MiB = %.2f x body (<= %.2f) %s\n",
                  Body, double(PeakBytes) / 1048576.0, Ratio, Bound, Verdict(Ratio <= Bound));
    } else {
      std::printf("envelope of 1 MiB of <a/> (%zu bytes), ReadC2V of 64 KiB: %.2f ms\n", Body,
                  BestMs(Runs, [&] { Serve(Request); }));
    }
  }
  // The worst shapes of an envelope and of a status document: an element left open holding a
  // text, over and over (the request then fails), and the worst that is answered. A list of the
  // model grows by doubling, so each shape's count of items just passes a power of two.
  if (CountsHeap) {
    constexpr size_t Many = (size_t(1) << 17) + 1, Half = (size_t(1) << 16) + 1;
    const auto Envelope = [](const std::string& Header, const std::string& Params) {
      return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap-env:Header>" +
             Header +
             "</soap-env:Header><soap-env:Body><ns0:ReadC2V xmlns:ns0=\"urn:Ixar_Interface-IZoruNetLicenseInfo\">" +
             Params + "<KeyType>2</KeyType><KeyID>101</KeyID></ns0:ReadC2V></soap-env:Body></soap-env:Envelope>\n";
    };
    struct TWorst {
      const char* Name;
      std::string Body;      // the envelope
      std::string Document;  // the key's document, when it is what counts
      const char* Status;
      const char* Return;
    };
    const TWorst Worst[] = {
        {"envelope, <a/> and a blank as parameters", Envelope("", Repeat("<a/> ", Many)), "", "HTTP/1.1 200", "true"},
        {"envelope, header of unclosed <a>x", Envelope(Repeat("<a>x", Half), ""), "", "HTTP/1.1 500", ""},
        {"ReadC2V, document of <a/>&", ReadC2VEnvelope(110), "<r>" + Repeat("<a/>&", Many) + "</r>", "HTTP/1.1 200",
         "true"},
        {"ReadC2V, document of unclosed <a>x", ReadC2VEnvelope(110), "<r>" + Repeat("<a>x", Half), "HTTP/1.1 200",
         "false"},
    };
    std::printf("Peak heap of the worst shapes, against the README's bound (%.0f x the body or %.0f x the document, "
                "+ %lld KiB)\n",
                EnvelopeBoundPerByte, DocumentBoundPerByte, (long long)(BoundFixed / 1024));
    for (const TWorst& W : Worst) {
      if (!W.Document.empty()) {
        WriteFile(Folder / "2_110.c2v", W.Document);
        WriteFile(Folder / "2_110.ini", KeyIni);
      }
      const std::string Request = SoapPost(W.Body);
      if (!Serve(Request, W.Status, W.Return)) {
        std::printf("%s: not answered as expected\n", W.Name);
        return 1;
      }
      const double Size = double(W.Document.empty() ? W.Body.size() : W.Document.size());
      const int64_t PeakBytes = PeakOf([&] { Serve(Request, W.Status, W.Return); });
      const double Ratio = double(PeakBytes) / Size;
      const double PerByte = W.Document.empty() ? EnvelopeBoundPerByte : DocumentBoundPerByte;
      const double Bound = (PerByte * Size + double(BoundFixed)) / Size;
      AllMet = AllMet && Ratio <= Bound;
      std::printf("%-42s %5.0f KiB: peak %7.2f MiB = %6.2f x %s (<= %.2f) %s\n", W.Name, Size / 1024,
                  double(PeakBytes) / 1048576.0, Ratio, W.Document.empty() ? "body" : "doc ", Bound,
                  Verdict(Ratio <= Bound));
    }
  }
  std::printf("%s\n", AllMet ? "all targets met" : "some targets MISSED");

  SetLicKeyInfoComponent(nullptr);
  WebRequestHandler()->SetWebModuleClass(TWebModuleClass{});
  XmlLibraryShutdown();
  BsLibraryShutdown();
  return 0;
}
