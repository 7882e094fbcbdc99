// Helpers of the service tests: paths that work in both builds, and a key folder of a test's
// own that is removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LicKeyInfoEx.h"
#include "runtime/DateTime.h"

// A path of the source or build tree as the program under test sees it: under Wine the Linux
// root is drive Z:.
inline std::u16string TreePath(std::string_view UnixPath) {
#ifdef _WIN32
  std::u16string Result = u"Z:";
  for (char C : UnixPath) Result += C == '/' ? u'\\' : char16_t(C);
  return Result;
#else
  return std::u16string(UnixPath.begin(), UnixPath.end());
#endif
}

inline std::u16string ExampleKeysFolder() { return TreePath(ZORU_SOURCE_DIR "/service/keys"); }

// A fresh, empty folder in the temporary folder, deleted with everything in it at the end.
class TTempKeyFolder {
public:
  explicit TTempKeyFolder(std::string_view Name) {
    FPath = std::filesystem::temp_directory_path() / ("zoru-keys-" + std::string(Name));
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TTempKeyFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TTempKeyFolder(const TTempKeyFolder&) = delete;
  TTempKeyFolder& operator=(const TTempKeyFolder&) = delete;

  std::u16string Folder() const { return FPath.u16string(); }
  void Write(const std::string& FileName, std::string_view Bytes) const {
    std::ofstream Out(FPath / FileName, std::ios::binary | std::ios::trunc);
    Out.write(Bytes.data(), std::streamsize(Bytes.size()));
  }
  void Remove(const std::string& FileName) const { std::filesystem::remove(FPath / FileName); }
  // Copies one of the example keys (both files) into this folder.
  void CopyExample(const std::string& Stem) const {
    for (const char* Ext : {".c2v", ".ini"})
      std::filesystem::copy_file(std::filesystem::path(ExampleKeysFolder()) / (Stem + Ext), FPath / (Stem + Ext),
                                 std::filesystem::copy_options::overwrite_existing);
  }

private:
  std::filesystem::path FPath;
};

// Makes the service use a file store on Folder for the lifetime of the object.
class TKeyComponentScope {
public:
  explicit TKeyComponentScope(std::u16string Folder) {
    SetLicKeyInfoComponent(std::make_shared<TLicFileKeyStore>(std::move(Folder)));
  }
  ~TKeyComponentScope() { SetLicKeyInfoComponent(nullptr); }
  TKeyComponentScope(const TKeyComponentScope&) = delete;
  TKeyComponentScope& operator=(const TKeyComponentScope&) = delete;
};

// A date-time from its parts.
inline TDateTime At(uint16_t Y, uint16_t Mo, uint16_t D, uint16_t H = 0, uint16_t Mi = 0, uint16_t S = 0,
                    uint16_t Ms = 0) {
  TDateTimeParts P;
  P.Year = Y;
  P.Month = Mo;
  P.Day = D;
  P.Hour = H;
  P.Minute = Mi;
  P.Second = S;
  P.MSec = Ms;
  return EncodeDateTime(P);
}

// Runs Check(thread, round) on Threads threads at once, Rounds times each; the number of
// calls that returned false.
inline int RunConcurrently(int Threads, int Rounds, const std::function<bool(int, int)>& Check) {
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; ++T)
    Pool.emplace_back([&, T] {
      for (int R = 0; R < Rounds; ++R)
        if (!Check(T, R)) ++Wrong;
    });
  for (auto& Th : Pool) Th.join();
  return Wrong;
}
