// Finds the code page of a byte stream from its first bytes: byte-order mark, the zero bytes
// of UTF-16 and UTF-32 without a mark, the encoding declaration of an XML document, and a test
// for well-formed UTF-8.
#pragma once

#include <cstdint>

enum TUTF8DetectionResult : uint8_t { u8drInvalid = 0, u8drIncomplete = 1, u8drUnknown = 2, u8drValid = 3 };

// Class of each byte value for the UTF-8 test: the sequence length for a first byte, 16 for a
// continuation byte, 0 for a byte that is never valid. The low four bits are zero exactly for
// the bytes that cannot begin a character.
extern const uint8_t Utf8ByteClass[256];

// Stateless; all operations are class functions. ABomLen receives the number of bytes of
// byte-order mark at the start of the range (0, 2, 3 or 4), which the caller skips.
class TEncodingDetector {
public:
  TEncodingDetector() = delete;

  // The code page that the byte-order mark names; 0 without one.
  static int32_t DetectBOM(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen);
  // The code page of an XML document: mark, zero-byte patterns, encoding declaration, UTF-8.
  static int32_t DetectXmlEncoding(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen);
  // Checks [ABytesStart, ABytesEnd) for UTF-8. On u8drInvalid and u8drIncomplete ABytesEnd is
  // set to the byte at fault; otherwise it stays. Without thorough validation the first
  // multi-byte sequence decides.
  static TUTF8DetectionResult ValidateUTF8Sequence(const uint8_t* ABytesStart, const uint8_t*& ABytesEnd,
                                                   bool AThoroughValidation);
  // The code page of plain text: the mark's, else 65001 when the default is 65001 and the bytes
  // are not invalid UTF-8, else 0.
  static int32_t DetectCodePage_Text(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen,
                                     int32_t ADefaultCodePage);
  static int32_t DetectCodePage_Xml(const uint8_t* ABytes, int32_t ALength, int32_t& ABomLen);
  // The code page that the XML declaration at the start of ABytes (behind any mark, whitespace
  // allowed before it, ASCII-compatible bytes) names in its encoding; 0 when it names none or an
  // unknown one; -1 when the bytes do not begin with a declaration.
  static int32_t DeclaredEncoding(const uint8_t* ABytes, int32_t ALength);

private:
  // APos: the byte behind "<?xml"; AEnd: behind the last byte. The code page of the declared
  // encoding, 0 when there is none or the name is unknown.
  static int32_t ReadEncodingDeclaration(const uint8_t* APos, const uint8_t* AEnd);
};
