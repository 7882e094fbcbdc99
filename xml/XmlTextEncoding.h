// Names of text encodings as XML declarations give them, and their Windows code pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

struct TEncodingNameEntry {
  const char* Name;
  int32_t CodePage;
};

// The known names (lower case) with their code pages, in the order in which they are added to
// the dictionary.
extern const TEncodingNameEntry EncodingNameTable[138];

using TEncodingNameDictionary = std::unordered_map<std::u16string, int32_t>;

// The process-wide dictionary from name to code page (exact comparison); null before start-up
// and after shutdown. Written only at start-up, read by any thread afterwards.
extern TEncodingNameDictionary* EncodingNames;

// Creates and fills EncodingNames (once); frees it again.
void XmlTextEncodingInitialize();
void XmlTextEncodingFinalize();

// The code page of an encoding name, its ASCII letters compared without regard to case; 0 when
// the name is not known.
int32_t LookupEncodingCodePage(std::u16string_view AName);
