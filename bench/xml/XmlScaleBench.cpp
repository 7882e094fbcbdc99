// How the cost of LoadFromString followed by SaveToString grows with the document, as ReadC2V
// uses the two: for a text-heavy and an element-heavy status document of 64 KB, 256 KB and
// 1 MB, the time of one load and save, and its cost per byte against the 64 KB document's of
// the same shape, measured in the same run (target: within 1.3 times under Wine). Built for
// Windows (run under Wine) and natively; natively it also prints the peak heap of one load and
// save as a multiple of the document.
//   bench_xml_scale [rounds]
//
// Every sample handles about 1 MB: the 64 KB document is loaded and saved 16 times in a row,
// the 256 KB one 4 times, the 1 MB one once, so that the best of a few samples means the same
// for every size. The sizes take turns within a round, so that a change of the machine's load
// meets them alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XmlLibrary.h"
#include "XmlSimpleFile.h"

#ifndef _WIN32
#include <malloc.h>

#include <atomic>
#include <new>

namespace {

std::atomic<bool> GCounting{false};
std::atomic<int64_t> GCurrent{0};
std::atomic<int64_t> GPeak{0};

}  // namespace

void* operator new(size_t N) {
  void* P = std::malloc(N == 0 ? 1 : N);
  if (P == nullptr) throw std::bad_alloc();
  if (GCounting) {
    const int64_t Now = GCurrent += int64_t(malloc_usable_size(P));
    int64_t Peak = GPeak;
    while (Now > Peak && !GPeak.compare_exchange_weak(Peak, Now)) {
    }
  }
  return P;
}
void* operator new[](size_t N) { return operator new(N); }
void operator delete(void* P) noexcept {
  if (P != nullptr && GCounting) GCurrent -= int64_t(malloc_usable_size(P));
  std::free(P);
}
void operator delete[](void* P) noexcept { operator delete(P); }
void operator delete(void* P, size_t) noexcept { operator delete(P); }
void operator delete[](void* P, size_t) noexcept { operator delete(P); }
#endif

namespace {

// One element holding lines of 64 hex digits, as a key's memory image in its status document.
std::u16string TextHeavy(size_t ABytes) {
  std::string S =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<keystatus>\n  <key id=\"1234567890\" kind=\"2\" "
      "location=\"local\">\n    <memory size=\"0\">\n";
  const std::string Tail = "    </memory>\n  </key>\n</keystatus>\n";
  static const char Hex[] = "0123456789abcdef";
  for (unsigned I = 0; S.size() + Tail.size() + 65 <= ABytes; ++I) {
    for (unsigned K = 0; K < 64; ++K) S += Hex[(I * 37 + K * 11) % 16];
    S += '\n';
  }
  S += Tail;
  return std::u16string(S.begin(), S.end());
}

// One feature element per line.
std::u16string ElementHeavy(size_t ABytes) {
  std::string S = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<keystatus>\n";
  const std::string Tail = "</keystatus>\n";
  for (unsigned I = 0;; ++I) {
    const std::string Line = "  <feature id=\"" + std::to_string(I) + "\" name=\"Feature " + std::to_string(I % 1000) +
                             "\" expires=\"never\" />\n";
    if (S.size() + Line.size() + Tail.size() > ABytes) break;
    S += Line;
  }
  S += Tail;
  return std::u16string(S.begin(), S.end());
}

size_t LoadAndSave(const std::u16string& AText) {
  TXmlSimpleFile Doc;
  Doc.LoadFromString(AText);
  std::u16string Out;
  Doc.SaveToString(Out);
  if (Out.empty()) std::abort();
  return Out.size();
}

double SecondsOf(const std::u16string& AText, int ATimes) {
  const auto T0 = std::chrono::steady_clock::now();
  for (int I = 0; I < ATimes; ++I) LoadAndSave(AText);
  const auto T1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(T1 - T0).count() / ATimes;
}

struct TCase {
  const char* Shape;
  size_t Bytes;
  int Times;  // loads and saves per sample
  std::u16string Text;
  double Best = 1e30;
  double PeakRatio = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int Rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  XmlLibraryStartup();

  std::vector<TCase> Cases;
  for (const char* Shape : {"text-heavy", "element-heavy"})
    for (const auto& [Bytes, Times] : {std::pair<size_t, int>{64 << 10, 16}, {256 << 10, 4}, {1 << 20, 1}}) {
      TCase C{Shape, Bytes, Times, {}};
      C.Text = Shape[0] == 't' ? TextHeavy(Bytes) : ElementHeavy(Bytes);
      Cases.push_back(std::move(C));
    }

  for (TCase& C : Cases) {
    LoadAndSave(C.Text);  // warms the heap and the code
#ifndef _WIN32
    GCurrent = 0;
    GPeak = 0;
    GCounting = true;
    LoadAndSave(C.Text);
    GCounting = false;
    C.PeakRatio = double(GPeak) / double(C.Text.size());
#endif
  }
  for (int R = 0; R < Rounds; ++R)
    for (TCase& C : Cases) C.Best = std::min(C.Best, SecondsOf(C.Text, C.Times));

#ifdef _WIN32
  const char* Build = "win64";
#else
  const char* Build = "native";
#endif
  std::printf("LoadFromString + SaveToString (%s, best of %d rounds)\n", Build, Rounds);
  std::printf("%-14s %8s | %9s %9s | %17s | %12s\n", "document", "KB", "ms", "MB/s", "cost/byte / 64 KB",
              "peak / bytes");
  bool Met = true;
  double Reference = 0;
  for (const TCase& C : Cases) {
    const double PerByte = C.Best / double(C.Text.size());
    if (C.Bytes == (64 << 10)) Reference = PerByte;
    const double Ratio = PerByte / Reference;
    if (Ratio > 1.3) Met = false;
    char Peak[32] = "-";
    if (C.PeakRatio > 0) std::snprintf(Peak, sizeof Peak, "%.1fx", C.PeakRatio);
    std::printf("%-14s %8zu | %9.2f %9.1f | %8.2fx (<= 1.3) | %12s\n", C.Shape, C.Text.size() / 1024, C.Best * 1e3,
                double(C.Text.size()) / C.Best / (1024.0 * 1024.0), Ratio, Peak);
  }
#ifdef _WIN32
  std::printf("target (cost per byte at every size <= 1.3x that at 64 KB, each shape): %s\n", Met ? "met" : "MISSED");
#else
  // The target is the Windows build's, under Wine; natively the rows show the same work on
  // another heap, for comparison.
  std::printf("(the 1.3x target is judged under Wine; natively: %s)\n", Met ? "within" : "above");
#endif
  XmlLibraryShutdown();
  return 0;
}
