// Large key status documents of the shapes that cost the service the most, for the tests and the
// benchmark that measure what a ReadC2V request costs.
#pragma once

#include <cstddef>
#include <string>

// Lines of hex digits in one element (an image of the key's memory); one small element with
// three attributes per line; or a text of line breaks (each of which a ReadC2V answer carries as
// CR LF, the CR written as a character reference: six bytes of the answer a byte).
enum class TStatusShape { Text, Elements, Breaks };

inline const char* StatusShapeName(TStatusShape Shape) {
  return Shape == TStatusShape::Text ? "text-heavy" : Shape == TStatusShape::Elements ? "element-heavy" : "line breaks";
}

// A status document of exactly Size bytes (at least 128).
inline std::string StatusDocument(TStatusShape Shape, size_t Size) {
  // The text of line breaks begins with a letter: a text of whitespace alone is dropped.
  const std::string Head = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<keystatus>\n<memory>") +
                           (Shape == TStatusShape::Breaks ? "x\n" : "\n");
  const std::string Tail = "</memory>\n</keystatus>\n";
  std::string S = Head;
  for (unsigned N = 0; S.size() + Tail.size() < Size; ++N) {
    std::string Line;
    if (Shape == TStatusShape::Text) {
      static const char Hex[] = "0123456789abcdef";
      for (unsigned I = 0; I < 64; ++I) Line += Hex[(N * 7 + I * 37) % 16];
    } else if (Shape == TStatusShape::Elements) {
      Line = "<feature id=\"" + std::to_string(N) + "\" name=\"feature " + std::to_string(N) + "\" expires=\"never\" />";
    }
    Line += '\n';
    // Made up to the size with line breaks.
    const size_t Room = Size - Tail.size() - S.size();
    if (Line.size() > Room) Line = std::string(Room, '\n');
    S += Line;
  }
  return S + Tail;
}
