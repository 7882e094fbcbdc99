// The parsed command line: the executable, the parameters, the arguments (parameters that are
// not switches, in order) and the switches (parameters that begin with "-" or "/", without that
// character, sorted and unique without regard to case). BsCommandLine returns the process-wide
// instance, built from the process's own command line on first use.
//
// A switch carries its value in the same parameter: SwitchValue("PORT") of /PORT=51000 is
// "=51000"; the form -PORT 51000 makes 51000 an argument.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BsFastVectors.h"

// A read-only view on one string vector (not owned).
class TBsCommandLineItems {
public:
  TBsCommandLineItems(TBsFastStringVector* Vector, bool Sorted) : FVector(Vector), FSorted(Sorted) {}

  int32_t Count() const { return FVector->Count(); }
  int32_t FirstIndex() const { return 0; }
  int32_t LastIndex() const { return Count() - 1; }
  bool IsIndex(int32_t Index) const { return Index >= 0 && Index < Count(); }
  // Fails the string vector's index check outside 0..Count-1.
  std::u16string Items(int32_t Index) const { return FVector->Items(Index); }
  bool Sorted() const { return FSorted; }

private:
  TBsFastStringVector* FVector;
  bool FSorted;
};

class TBsCommandLine;
// The variable that refers to an instance; the instance empties it when it is destroyed.
using PBsCommandLine = TBsCommandLine**;

class TBsCommandLine {
public:
  // An instance with empty lists.
  static std::unique_ptr<TBsCommandLine> Create(PBsCommandLine Reference = nullptr);
  // An instance filled from the process: the program's own file name and the parameters of the
  // process's command line.
  static std::unique_ptr<TBsCommandLine> CreateFromParams(PBsCommandLine Reference, int32_t Dummy = 0);
  // An instance filled from a given command line, split as the process's is (its first element
  // names the program and is not a parameter).
  static std::unique_ptr<TBsCommandLine> CreateFromText(PBsCommandLine Reference, std::u16string Executable,
                                                        std::u16string_view CommandLine);

  TBsCommandLine(const TBsCommandLine&) = delete;
  TBsCommandLine& operator=(const TBsCommandLine&) = delete;
  ~TBsCommandLine();

  const std::u16string& Executable() const { return FExecutable; }
  const TBsCommandLineItems& Params() const { return *FParams_IntfRead; }
  const TBsCommandLineItems& Arguments() const { return *FArguments_IntfRead; }
  const TBsCommandLineItems& Switches() const { return *FSwitches_IntfRead; }

  // A switch equal to Name (locale comparison without case) was given.
  bool SwitchIs(const std::u16string& Name) const;
  // A switch that begins with Name (ordinal comparison, a to z taken as A to Z) was given;
  // Value is the rest of the last such switch in sorted order, trimmed. Not thread-safe: the
  // search swaps the switch vector's comparison for its duration.
  bool SwitchValue(const std::u16string& Name, std::u16string& Value) const;
  // The value of SwitchValue, or Default when no switch begins with Name.
  std::u16string SwitchValueDef(const std::u16string& Name, const std::u16string& Default) const;

  bool Debug() const { return SwitchIs(u"debug"); }
  bool NoLogo() const { return SwitchIs(u"nologo"); }
  // At least one argument; the first argument or empty.
  bool DocumentIs() const { return Arguments().Count() > 0; }
  std::u16string Document() const;

private:
  explicit TBsCommandLine(PBsCommandLine Reference);
  // Sorts the parameters into switches and arguments, once the parameters are in place.
  void AfterConstruction();

  PBsCommandLine Reference;
  std::u16string FExecutable;
  std::unique_ptr<TBsFastStringVector> FParams;
  std::unique_ptr<TBsCommandLineItems> FParams_IntfRead;
  std::unique_ptr<TBsFastStringVector> FArguments;
  std::unique_ptr<TBsCommandLineItems> FArguments_IntfRead;
  std::unique_ptr<TBsFastStringVector> FSwitches;
  std::unique_ptr<TBsCommandLineItems> FSwitches_IntfRead;
};

// The parameters of a command line: code units 1 to 32 separate them; a double quote opens a
// quoted part that runs to the next double quote or to the end, inside which separators stay in
// the parameter; the quotes are dropped; a pair of double quotes between parameters is
// skipped; there is no escape character. The first element (the program) is not included.
std::vector<std::u16string> BsCommandLineParams(std::u16string_view CommandLine);

// The process-wide command line, created on first use (first call on the main thread at
// start-up) and freed by the unit's exit.
TBsCommandLine& BsCommandLine();

// Unit exit (BsLibraryShutdown): frees the process-wide instance.
void BsCmdLineShutdown();
