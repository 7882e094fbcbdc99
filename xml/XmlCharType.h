// Character classes of UTF-16 code units for the XML reader: one byte of class flags per unit,
// so that a scanner tests a unit by one table load and one AND.
#pragma once

#include <cstdint>

// The class flags of a table entry.
constexpr uint8_t ctWhitespace = 0x01;     // S: tab, line feed, carriage return, blank
constexpr uint8_t ctLetter = 0x02;         // BaseChar or Ideographic
constexpr uint8_t ctNameStartChar = 0x04;  // Letter or the low line (no colon)
constexpr uint8_t ctNameChar = 0x08;       // Letter, Digit, ".", "-", "_", CombiningChar, Extender
constexpr uint8_t ctCharData = 0x10;       // Char within 16 bits
constexpr uint8_t ctPubidChar = 0x20;      // PubidChar
constexpr uint8_t ctTextChar = 0x40;       // Char except tab, LF, CR, "&", "<", "]"
constexpr uint8_t ctAttrValueChar = 0x80;  // Char except tab, LF, CR, '"', "&", "'", "<", ">"

// One entry per UTF-16 code unit, filled once at start-up and only read afterwards.
extern uint8_t CharClassTable[65536];

// Owner of the table; it has no instances.
class TXmlCharType {
public:
  TXmlCharType() = delete;
  // Fills CharClassTable from the range lists of the character classes.
  static void BuildCharClassTable();
};

// True when unit C belongs to one of the classes of mask M.
inline bool XmlCharIs(char16_t C, uint8_t M) { return (CharClassTable[C] & M) != 0; }
