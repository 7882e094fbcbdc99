/*
 * Maps UTF-16 code units to ASCII without calling the system. BsASCIIBestFit passes units below
 * 128 through unchanged and converts the full-width forms by offset. It looks up every other unit
 * by binary search in a sorted table of best-fit pairs, answering '?' when the unit is absent. A
 * compile-time check keeps that table strictly ascending, which the search depends on.
 * BsFromASCIIString goes the other way, widening each byte below 128 and turning every other byte
 * into '?'.
 */
#include "BsTypes.h"

#include <algorithm>
#include <iterator>

#include "BsProcs.h"

// Equality of two flag sets is whatever BsFlagsEqual decides; the header's operator!= is the
// negation of this.
bool operator==(const TBsFlags& A, const TBsFlags& B) { return BsFlagsEqual(A, B); }

namespace {

// The units above 127 that the system's conversion to code page 20127 maps to a character other
// than '?', in ascending order; the full-width forms U+FF01..U+FF5E follow a rule instead.
struct TBestFit {
  char16_t Code;
  TASCIIChar Ascii;
};
// Kept sorted by Code with no code listed twice, as Ascending checks below; an entry added out of
// order or repeated stops the build.
constexpr TBestFit BestFitTable[] = {
    {0x00A0, ' '}, {0x00A1, '!'}, {0x00A2, 'c'}, {0x00A4, '$'}, {0x00A5, 'Y'}, {0x00A6, '|'}, {0x00A9, 'C'},
    {0x00AA, 'a'}, {0x00AB, '<'}, {0x00AD, '-'}, {0x00AE, 'R'}, {0x00B2, '2'}, {0x00B3, '3'}, {0x00B7, '.'},
    {0x00B8, ','}, {0x00B9, '1'}, {0x00BA, 'o'}, {0x00BB, '>'}, {0x00C0, 'A'}, {0x00C1, 'A'}, {0x00C2, 'A'},
    {0x00C3, 'A'}, {0x00C4, 'A'}, {0x00C5, 'A'}, {0x00C6, 'A'}, {0x00C7, 'C'}, {0x00C8, 'E'}, {0x00C9, 'E'},
    {0x00CA, 'E'}, {0x00CB, 'E'}, {0x00CC, 'I'}, {0x00CD, 'I'}, {0x00CE, 'I'}, {0x00CF, 'I'}, {0x00D0, 'D'},
    {0x00D1, 'N'}, {0x00D2, 'O'}, {0x00D3, 'O'}, {0x00D4, 'O'}, {0x00D5, 'O'}, {0x00D6, 'O'}, {0x00D8, 'O'},
    {0x00D9, 'U'}, {0x00DA, 'U'}, {0x00DB, 'U'}, {0x00DC, 'U'}, {0x00DD, 'Y'}, {0x00E0, 'a'}, {0x00E1, 'a'},
    {0x00E2, 'a'}, {0x00E3, 'a'}, {0x00E4, 'a'}, {0x00E5, 'a'}, {0x00E6, 'a'}, {0x00E7, 'c'}, {0x00E8, 'e'},
    {0x00E9, 'e'}, {0x00EA, 'e'}, {0x00EB, 'e'}, {0x00EC, 'i'}, {0x00ED, 'i'}, {0x00EE, 'i'}, {0x00EF, 'i'},
    {0x00F1, 'n'}, {0x00F2, 'o'}, {0x00F3, 'o'}, {0x00F4, 'o'}, {0x00F5, 'o'}, {0x00F6, 'o'}, {0x00F8, 'o'},
    {0x00F9, 'u'}, {0x00FA, 'u'}, {0x00FB, 'u'}, {0x00FC, 'u'}, {0x00FD, 'y'}, {0x00FF, 'y'}, {0x0100, 'A'},
    {0x0101, 'a'}, {0x0102, 'A'}, {0x0103, 'a'}, {0x0104, 'A'}, {0x0105, 'a'}, {0x0106, 'C'}, {0x0107, 'c'},
    {0x0108, 'C'}, {0x0109, 'c'}, {0x010A, 'C'}, {0x010B, 'c'}, {0x010C, 'C'}, {0x010D, 'c'}, {0x010E, 'D'},
    {0x010F, 'd'}, {0x0110, 'D'}, {0x0111, 'd'}, {0x0112, 'E'}, {0x0113, 'e'}, {0x0114, 'E'}, {0x0115, 'e'},
    {0x0116, 'E'}, {0x0117, 'e'}, {0x0118, 'E'}, {0x0119, 'e'}, {0x011A, 'E'}, {0x011B, 'e'}, {0x011C, 'G'},
    {0x011D, 'g'}, {0x011E, 'G'}, {0x011F, 'g'}, {0x0120, 'G'}, {0x0121, 'g'}, {0x0122, 'G'}, {0x0123, 'g'},
    {0x0124, 'H'}, {0x0125, 'h'}, {0x0126, 'H'}, {0x0127, 'h'}, {0x0128, 'I'}, {0x0129, 'i'}, {0x012A, 'I'},
    {0x012B, 'i'}, {0x012C, 'I'}, {0x012D, 'i'}, {0x012E, 'I'}, {0x012F, 'i'}, {0x0130, 'I'}, {0x0131, 'i'},
    {0x0134, 'J'}, {0x0135, 'j'}, {0x0136, 'K'}, {0x0137, 'k'}, {0x0139, 'L'}, {0x013A, 'l'}, {0x013B, 'L'},
    {0x013C, 'l'}, {0x013D, 'L'}, {0x013E, 'l'}, {0x0141, 'L'}, {0x0142, 'l'}, {0x0143, 'N'}, {0x0144, 'n'},
    {0x0145, 'N'}, {0x0146, 'n'}, {0x0147, 'N'}, {0x0148, 'n'}, {0x014C, 'O'}, {0x014D, 'o'}, {0x014E, 'O'},
    {0x014F, 'o'}, {0x0150, 'O'}, {0x0151, 'o'}, {0x0152, 'O'}, {0x0153, 'o'}, {0x0154, 'R'}, {0x0155, 'r'},
    {0x0156, 'R'}, {0x0157, 'r'}, {0x0158, 'R'}, {0x0159, 'r'}, {0x015A, 'S'}, {0x015B, 's'}, {0x015C, 'S'},
    {0x015D, 's'}, {0x015E, 'S'}, {0x015F, 's'}, {0x0160, 'S'}, {0x0161, 's'}, {0x0162, 'T'}, {0x0163, 't'},
    {0x0164, 'T'}, {0x0165, 't'}, {0x0166, 'T'}, {0x0167, 't'}, {0x0168, 'U'}, {0x0169, 'u'}, {0x016A, 'U'},
    {0x016B, 'u'}, {0x016C, 'U'}, {0x016D, 'u'}, {0x016E, 'U'}, {0x016F, 'u'}, {0x0170, 'U'}, {0x0171, 'u'},
    {0x0172, 'U'}, {0x0173, 'u'}, {0x0174, 'W'}, {0x0175, 'w'}, {0x0176, 'Y'}, {0x0177, 'y'}, {0x0178, 'Y'},
    {0x0179, 'Z'}, {0x017A, 'z'}, {0x017B, 'Z'}, {0x017C, 'z'}, {0x017D, 'Z'}, {0x017E, 'z'}, {0x0180, 'b'},
    {0x0189, 'D'}, {0x0191, 'F'}, {0x0192, 'f'}, {0x0197, 'I'}, {0x019A, 'l'}, {0x019F, 'O'}, {0x01A0, 'O'},
    {0x01A1, 'o'}, {0x01AB, 't'}, {0x01AE, 'T'}, {0x01AF, 'U'}, {0x01B0, 'u'}, {0x01B6, 'z'}, {0x01CD, 'A'},
    {0x01CE, 'a'}, {0x01CF, 'I'}, {0x01D0, 'i'}, {0x01D1, 'O'}, {0x01D2, 'o'}, {0x01D3, 'U'}, {0x01D4, 'u'},
    {0x01D5, 'U'}, {0x01D6, 'u'}, {0x01D7, 'U'}, {0x01D8, 'u'}, {0x01D9, 'U'}, {0x01DA, 'u'}, {0x01DB, 'U'},
    {0x01DC, 'u'}, {0x01DE, 'A'}, {0x01DF, 'a'}, {0x01E4, 'G'}, {0x01E5, 'g'}, {0x01E6, 'G'}, {0x01E7, 'g'},
    {0x01E8, 'K'}, {0x01E9, 'k'}, {0x01EA, 'O'}, {0x01EB, 'o'}, {0x01EC, 'O'}, {0x01ED, 'o'}, {0x01F0, 'j'},
    {0x0261, 'g'}, {0x02B9, '\''}, {0x02BA, '"'}, {0x02BC, '\''}, {0x02C4, '^'}, {0x02C6, '^'}, {0x02C8, '\''},
    {0x02CB, '`'}, {0x02CD, '_'}, {0x02DC, '~'}, {0x0300, '`'}, {0x0302, '^'}, {0x0303, '~'}, {0x030E, '"'},
    {0x0331, '_'}, {0x0332, '_'}, {0x2000, ' '}, {0x2001, ' '}, {0x2002, ' '}, {0x2003, ' '}, {0x2004, ' '},
    {0x2005, ' '}, {0x2006, ' '}, {0x2010, '-'}, {0x2011, '-'}, {0x2013, '-'}, {0x2014, '-'}, {0x2018, '\''},
    {0x2019, '\''}, {0x201A, ','}, {0x201C, '"'}, {0x201D, '"'}, {0x201E, '"'}, {0x2022, '.'}, {0x2026, '.'},
    {0x2032, '\''}, {0x2035, '`'}, {0x2039, '<'}, {0x203A, '>'}, {0x2122, 'T'},
};

// Requires strictly increasing codes: a repeat fails as well as a descent, because lower_bound
// would only ever reach the first of two equal codes.
constexpr bool Ascending() {
  for (size_t I = 1; I < std::size(BestFitTable); ++I)
    if (BestFitTable[I - 1].Code >= BestFitTable[I].Code) return false;
  return true;
}
// Evaluated at compile time, so a misordered table is a build error instead of silently wrong
// lookups.
static_assert(Ascending(), "the best-fit table must be sorted for the binary search");

}  // namespace

TASCIIChar BsASCIIBestFit(char16_t C) {
  // Units 0..127 are their own ASCII character, so the cast loses nothing; the next test maps
  // U+FF01..U+FF5E by offset, e.g. U+FF21 gives 0xFF21 - 0xFF01 + 0x21 = 0x41, 'A'.
  if (C < 0x80) return TASCIIChar(C);
  // Full-width forms of "!" to "~" (the full-width question mark gives '?' as well).
  if (C >= 0xFF01 && C <= 0xFF5E) return TASCIIChar(C - 0xFF01 + 0x21);
  const TBestFit* End = std::end(BestFitTable);
  // lower_bound returns the first entry whose Code is not below C; the comparator takes the entry
  // first and the searched value second, as lower_bound requires. For U+00A3, which the table
  // lacks, it stops at the entry for U+00A4.
  const TBestFit* P =
      std::lower_bound(std::begin(BestFitTable), End, C, [](const TBestFit& E, char16_t V) { return E.Code < V; });
  // Only an exact match counts: a unit beyond the last entry (P == End) or falling between two
  // entries, like U+00A3, gives '?'.
  return P != End && P->Code == C ? P->Ascii : '?';
}

// Each byte of S becomes exactly one code unit, so the result has S.size() units and the reserve
// below needs a single allocation.
std::u16string BsFromASCIIString(const TASCIIString& S) {
  std::u16string Result;
  Result.reserve(S.size());
  // The uint8_t cast keeps a signed char from turning negative before the test: byte E9h reads as
  // 233, not -23, and so gives '?'.
  for (char C : S) Result += uint8_t(C) < 0x80 ? char16_t(uint8_t(C)) : u'?';
  return Result;
}
