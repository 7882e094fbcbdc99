// The key-information component: given a key kind and a key identifier it supplies the key's
// status document, its two legacy numbers and its description record. The service talks to it
// only through ILicKeyInfo, so that another component (one that asks the key hardware) can
// take the place of the file-backed store below without changes to the service.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/SlimLock.h"

// The seven key kinds; 2 and 3 are the two network kinds.
enum TLicKeyType : uint8_t {
  lktKind0 = 0,
  lktKind1 = 1,
  lktNetKind2 = 2,
  lktNetKind3 = 3,
  lktKind4 = 4,
  lktKind5 = 5,
  lktKind6 = 6,
};
inline constexpr uint16_t LicKeyTypeCount = 7;

enum TLicKeyLocation : uint8_t { lklLocal = 0, lklRemote = 1 };

// The key description record. A cleared record has every number 0 and every text empty.
struct TLicKeyInfo {
  TLicKeyType KeyType = lktKind0;
  TLicKeyLocation Location = lklLocal;
  uint64_t KeyID = 0;
  uint16_t VersionMajor = 0;
  uint16_t VersionMinor = 0;
  uint16_t HWVersionMajor = 0;
  uint16_t HWVersionMinor = 0;
  TDateTime ProductionDate = 0;  // days since 1899-12-30
  uint16_t NetType = 0;
  std::u16string NetHostName;
  std::u16string NetAddress;
  uint16_t UserNumber = 0;
  uint16_t KeyNumber = 0;
  std::u16string UserName;
};

// 8-bit text together with the Windows code page of its bytes.
struct TLicAnsiText {
  std::string Bytes;
  uint32_t CodePage = 65001;
};

// What the service asks of a key-information component. Every operation may be called from
// several threads at once and raises nothing for bad or missing key data; a failed allocation
// passes on as std::bad_alloc, never as missing data.
class ILicKeyInfo {
public:
  virtual ~ILicKeyInfo() = default;
  // An opaque context for a key kind, handed back in the other operations; empty when the
  // component does not serve the kind.
  virtual std::string GetKeyKindContext(uint16_t KeyType) = 0;
  // The key's status document. False when it cannot be read; Reason (may be null) then says
  // why, for diagnostics.
  virtual bool ReadKeyStatus(const std::string& Context, uint64_t KeyID, TLicAnsiText& Status,
                             std::u16string* Reason) = 0;
  // The legacy user and key numbers; each 0 when the component has none.
  virtual bool ReadLegacyNumbers(const std::string& Context, uint64_t KeyID, uint16_t& UserNo, uint16_t& KeyNo) = 0;
  // The description record; the fields the component has no value for are cleared.
  virtual bool ReadKeyDescription(const std::string& Context, uint64_t KeyID, TLicKeyInfo& Info) = 0;
  // Ends the calling thread's key request, whichever way it ends: whatever the component kept
  // for the request's later calls goes. The service calls it last in every key request; a
  // component that keeps nothing between the calls need not override it.
  virtual void EndKeyRequest() noexcept {}
};

// The entries of a key's .ini file, each validated (see ParseLicKeyIni).
struct TLicKeyIniEntries {
  TLicKeyInfo Info;                  // KeyType, Location, versions, NetType, numbers, date, texts
  std::optional<uint32_t> CodePage;  // of the .c2v bytes; 65001 when missing
};

// The file-backed store. One key is two files in the key folder, named after the kind and
// the identifier in decimal: "<kind>_<id>.c2v" holds the status document as the bytes to hand
// over, "<kind>_<id>.ini" the record in its section [Key] (see ParseLicKeyIni). A status
// document in UTF-16 (CodePage 1200 or 1201) is handed over in UTF-8.
// The files are read anew for every key request: ReadKeyStatus reads both, and the
// ReadLegacyNumbers and ReadKeyDescription calls that follow it on the same thread for the same
// key answer from that reading (ReadKeyDescription or EndKeyRequest ends it, so that nothing of
// it outlasts the request); called on their own they read the .ini themselves. Calls on several
// threads read their files side by side; a short lock guards only the list of readings kept.
class TLicFileKeyStore : public ILicKeyInfo {
public:
  // Files larger than these are not read.
  static constexpr int64_t MaxStatusFileSize = 1024 * 1024;
  static constexpr int64_t MaxIniFileSize = 64 * 1024;

  // An empty folder means LicDefaultKeyFolder.
  explicit TLicFileKeyStore(std::u16string AFolder = {});
  ~TLicFileKeyStore() override;

  std::string GetKeyKindContext(uint16_t KeyType) override;
  bool ReadKeyStatus(const std::string& Context, uint64_t KeyID, TLicAnsiText& Status, std::u16string* Reason) override;
  bool ReadLegacyNumbers(const std::string& Context, uint64_t KeyID, uint16_t& UserNo, uint16_t& KeyNo) override;
  bool ReadKeyDescription(const std::string& Context, uint64_t KeyID, TLicKeyInfo& Info) override;
  void EndKeyRequest() noexcept override;

  // The full name of a key's file (Extension ".c2v" or ".ini"); empty when the context names
  // no served kind or no folder is available. Only the validated kind and the decimal
  // identifier go into the name.
  std::u16string KeyFileName(const std::string& Context, uint64_t KeyID, std::u16string_view Extension) const;

private:
  // The .ini as ReadKeyStatus read it on one thread, for the calls that follow there.
  struct TIniReading {
    std::thread::id Thread;
    std::string Context;
    uint64_t KeyID = 0;
    std::optional<TLicKeyIniEntries> Entries;  // nothing when the .ini is missing or unreadable
  };
  // The reading that ReadKeyStatus kept of the key on this thread, or FReadings.end(). Called
  // with FReadingsLock held.
  std::vector<TIniReading>::iterator KeptReading(const std::string& Context, uint64_t KeyID);
  void KeepReading(TIniReading Reading);
  void DropReading() noexcept;

  std::u16string FFolder;
  // At most one reading per thread; the lock guards the list only, never file work.
  TSlimMutex FReadingsLock;
  std::vector<TIniReading> FReadings;
};

// The key folder: "Zoru\ZoruLicNetService\Keys\" in the common application-data folder, with
// a trailing delimiter; empty when the system cannot name that folder (always in the native
// build, which has none). The folder is asked of the system until it is known, then kept.
std::u16string LicDefaultKeyFolder();

// A malformed or out-of-range entry is treated as missing. Bytes is the file's content in UTF-8
// (a byte-order mark is skipped). It is read once, line by line; names the store does not read
// are passed over, so what the result holds is its text entries, each in UTF-16.
TLicKeyIniEntries ParseLicKeyIni(std::string_view Bytes);

// The component the service calls: a process-wide TLicFileKeyStore on the default folder
// unless another component has been set. Setting null returns to that default. Safe to call
// from any thread; a call in progress keeps the component it started with.
std::shared_ptr<ILicKeyInfo> LicKeyInfoComponent();
void SetLicKeyInfoComponent(std::shared_ptr<ILicKeyInfo> Component);
