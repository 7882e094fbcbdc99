// Loads three documents from memory with our reader, pugixml and libxml2 (each into its own
// document tree) and prints MB/s, peak heap and the ratios of our reader to the two others.
// Then loads one element with 100,000 attributes with our reader and prints its cost per byte
// against that of an element-heavy document of the same size.
//   bench_xml [repetitions [ours|pugi|xml2]]
#include <libxml/parser.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "XmlLibrary.h"
#include "XmlSimpleFile.h"
#include "runtime/Streams.h"

// --- heap accounting: every allocator in the process is routed through these counters ---

namespace {

std::atomic<bool> GCounting{false};
std::atomic<int64_t> GCurrent{0};
std::atomic<int64_t> GPeak{0};

void NoteAlloc(void* P) {
  if (P == nullptr || !GCounting) return;
  int64_t Now = GCurrent += int64_t(malloc_usable_size(P));
  int64_t Peak = GPeak;
  while (Now > Peak && !GPeak.compare_exchange_weak(Peak, Now)) {
  }
}

void NoteFree(void* P) {
  if (P != nullptr && GCounting) GCurrent -= int64_t(malloc_usable_size(P));
}

void* CountedMalloc(size_t N) {
  void* P = std::malloc(N);
  NoteAlloc(P);
  return P;
}
void CountedFree(void* P) {
  NoteFree(P);
  std::free(P);
}
void* CountedRealloc(void* P, size_t N) {
  NoteFree(P);
  void* Q = std::realloc(P, N);
  NoteAlloc(Q);
  return Q;
}
char* CountedStrdup(const char* S) {
  size_t N = std::strlen(S) + 1;
  auto* P = static_cast<char*>(CountedMalloc(N));
  if (P) std::memcpy(P, S, N);
  return P;
}

}  // namespace

void* operator new(size_t N) {
  void* P = CountedMalloc(N == 0 ? 1 : N);
  if (P == nullptr) throw std::bad_alloc();
  return P;
}
void* operator new[](size_t N) { return operator new(N); }
void operator delete(void* P) noexcept { CountedFree(P); }
void operator delete[](void* P) noexcept { CountedFree(P); }
void operator delete(void* P, size_t) noexcept { CountedFree(P); }
void operator delete[](void* P, size_t) noexcept { CountedFree(P); }

namespace {

// --- inputs ---

std::string ElementHeavy(size_t Bytes) {
  std::string S = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<items>\r\n";
  for (int I = 0; S.size() < Bytes; ++I) {
    S += "  <item id=\"" + std::to_string(I) + "\" name=\"n" + std::to_string(I * 7 % 1000) +
         "\" kind=\"k\"><v a=\"1\" b=\"two\"/><w x=\"" + std::to_string(I % 97) + "\"/></item>\r\n";
  }
  return S + "</items>\r\n";
}

std::string TextHeavy(size_t Bytes) {
  const std::string Sentence =
      "The quick brown fox &amp; the lazy dog jump over &lt;fences&gt; and say &quot;hello&quot; to "
      "the keys of the licence server, which answers every question twice. ";
  std::string S = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<doc>\r\n";
  while (S.size() < Bytes) {
    S += "  <p>";
    for (int K = 0; K < 20; ++K) S += Sentence;
    S += "</p>\r\n";
  }
  return S + "</doc>\r\n";
}

// One element carrying ACount attributes with distinct names (letter case mixed, as a reader
// that folds case must compare them).
std::string ManyAttributes(int ACount) {
  std::string S = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<op";
  for (int I = 0; I < ACount; ++I) S += std::string(I % 2 ? " A" : " a") + std::to_string(I) + "=\"v\"";
  return S + "/>\r\n";
}

std::string Utf16Le(const std::string& Ascii) {
  std::string S = "\xFF\xFE";
  for (char C : Ascii) {
    S += C;
    S += '\0';
  }
  return S;
}

// --- parsers ---

struct TResult {
  double MBps;
  double PeakMB;
};

// Seconds one parse takes.
double TimeOnce(const std::function<void()>& Parse) {
  auto T0 = std::chrono::steady_clock::now();
  Parse();
  auto T1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(T1 - T0).count();
}

double MBps(const std::string& Input, double Seconds) { return double(Input.size()) / (1024.0 * 1024.0) / Seconds; }

TResult Measure(const std::string& Input, int Repetitions, const std::function<void()>& Parse) {
  // Peak heap of one parse, the document kept until the parse's owner frees it.
  GCurrent = 0;
  GPeak = 0;
  GCounting = true;
  Parse();
  GCounting = false;
  const double PeakMB = double(GPeak) / (1024.0 * 1024.0);
  double Best = 1e30;
  for (int R = 0; R < Repetitions; ++R) Best = std::min(Best, TimeOnce(Parse));
  return {MBps(Input, Best), PeakMB};
}

void ParseOurs(const std::string& Input) {
  TXmlSimpleFile Doc;
  Doc.LoadFromStream(new TReadOnlyMemoryStream(Input.data(), int64_t(Input.size())), true, 9998);
  if (Doc.Root() == nullptr) std::abort();
}

void ParsePugi(const std::string& Input) {
  pugi::xml_document Doc;
  pugi::xml_parse_result R = Doc.load_buffer(Input.data(), Input.size());
  if (!R) std::abort();
}

void ParseLibxml2(const std::string& Input) {
  xmlDocPtr Doc = xmlReadMemory(Input.data(), int(Input.size()), "bench.xml", nullptr, XML_PARSE_NONET);
  if (Doc == nullptr) std::abort();
  xmlFreeDoc(Doc);
}

}  // namespace

int main(int argc, char** argv) {
  const int Repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // Optional: measure one parser only ("ours", "pugi" or "xml2"), for profiling.
  const std::string Only = argc > 2 ? argv[2] : "";
  // Keep freed memory in the process: page faults on this kind of machine cost more than the
  // parsing, and returning memory to the system between repetitions would measure them.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  XmlLibraryStartup();
  pugi::set_memory_management_functions(CountedMalloc, CountedFree);
  xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
  xmlInitParser();

  const size_t Size = 1 << 20;
  const std::string Elements = ElementHeavy(Size);
  const struct {
    const char* Name;
    std::string Bytes;
  } Inputs[] = {
      {"element-heavy UTF-8", Elements},
      {"text-heavy UTF-8", TextHeavy(Size)},
      {"element-heavy UTF-16LE", Utf16Le(Elements)},
  };

  std::printf("%-24s %8s | %9s %9s %9s | %9s %9s %9s | %8s %8s\n", "input", "KB", "ours MB/s", "pugi MB/s",
              "xml2 MB/s", "ours MB", "pugi MB", "xml2 MB", "/pugi", "/xml2");
  bool Met = true;
  for (const auto& In : Inputs) {
    const std::string& B = In.Bytes;
    const TResult Skipped{1, 0};
    TResult Ours = Only.empty() || Only == "ours" ? Measure(B, Repetitions, [&] { ParseOurs(B); }) : Skipped;
    TResult Pugi = Only.empty() || Only == "pugi" ? Measure(B, Repetitions, [&] { ParsePugi(B); }) : Skipped;
    TResult Xml2 = Only.empty() || Only == "xml2" ? Measure(B, Repetitions, [&] { ParseLibxml2(B); }) : Skipped;
    const double VsPugi = Ours.MBps / Pugi.MBps, VsXml2 = Ours.MBps / Xml2.MBps;
    std::printf("%-24s %8zu | %9.1f %9.1f %9.1f | %9.2f %9.2f %9.2f | %7.2fx %7.2fx\n", In.Name, B.size() / 1024,
                Ours.MBps, Pugi.MBps, Xml2.MBps, Ours.PeakMB, Pugi.PeakMB, Xml2.PeakMB, VsPugi, VsXml2);
    if (VsPugi < 0.5 || VsXml2 < 1.0) Met = false;
  }
  std::printf("target (>= 0.5x pugixml and >= 1.0x libxml2 on every input): %s\n", Met ? "met" : "MISSED");

  // Attributes of one element against elements, same size, our reader only: the cost of an
  // attribute must not grow with the number of attributes before it.
  if (Only.empty() || Only == "ours") {
    const std::string Attrs = ManyAttributes(100000);
    const std::string Same = ElementHeavy(Attrs.size());
    // The two loads take turns, so that a change of the machine's load meets both alike.
    TResult A = Measure(Attrs, 0, [&] { ParseOurs(Attrs); });
    TResult E = Measure(Same, 0, [&] { ParseOurs(Same); });
    double BestA = 1e30, BestE = 1e30;
    for (int R = 0; R < std::max(Repetitions, 20); ++R) {
      BestA = std::min(BestA, TimeOnce([&] { ParseOurs(Attrs); }));
      BestE = std::min(BestE, TimeOnce([&] { ParseOurs(Same); }));
    }
    A.MBps = MBps(Attrs, BestA);
    E.MBps = MBps(Same, BestE);
    const double Ratio = E.MBps / A.MBps;  // cost per byte, attributes over elements
    std::printf("\n%-30s %8s | %9s %9s | %9s\n", "input (ours)", "KB", "MB/s", "peak MB", "cost/byte");
    std::printf("%-30s %8zu | %9.1f %9.2f | %8.2fx\n", "one element, 100000 attributes", Attrs.size() / 1024, A.MBps,
                A.PeakMB, Ratio);
    std::printf("%-30s %8zu | %9.1f %9.2f | %8.2fx\n", "element-heavy, same size", Same.size() / 1024, E.MBps, E.PeakMB,
                1.0);
    std::printf("target (attributes <= 2.0x the cost per byte of elements): %s\n", Ratio <= 2.0 ? "met" : "MISSED");
  }
  xmlCleanupParser();
  XmlLibraryShutdown();
  return 0;
}
