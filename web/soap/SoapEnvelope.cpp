#include "SoapEnvelope.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "XmlCharType.h"
#include "XmlSimpleFile.h"
#include "XmlTextEncoding.h"
#include "XmlTextEncodingDetector.h"
#include "XmlTextReadBuffer.h"
#include "runtime/Format.h"
#include "runtime/Streams.h"
#include "runtime/TextUtils.h"
#include "web/webbroker/WebRequest.h"

namespace {

constexpr char16_t XsiNamespace2001[] = u"http://www.w3.org/2001/XMLSchema-instance";
constexpr char16_t XsdNamespace2001[] = u"http://www.w3.org/2001/XMLSchema";
// A value quoted in a fault string is cut to this many characters.
constexpr size_t MaxQuotedValue = 40;
// A chain of references from a parameter to its value is followed through at most this many.
constexpr int MaxReferencesInARow = 7;

bool IsXmlSpace(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

std::u16string_view TrimXml(std::u16string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && IsXmlSpace(S[B])) ++B;
  while (E > B && IsXmlSpace(S[E - 1])) --E;
  return S.substr(B, E - B);
}

std::u16string Quoted(std::u16string_view S) {
  if (S.size() > MaxQuotedValue) return u"\"" + std::u16string(S.substr(0, MaxQuotedValue)) + u"...\"";
  return u"\"" + std::u16string(S) + u"\"";
}

std::u16string_view LocalName(std::u16string_view Name) {
  const size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? Name : Name.substr(C + 1);
}

std::u16string_view Prefix(std::u16string_view Name) {
  const size_t C = Name.find(u':');
  return C == std::u16string_view::npos ? std::u16string_view() : Name.substr(0, C);
}

// The attribute of that exact name. The reader gives an element no two attributes whose names
// differ only in the case of ASCII letters, so the one that the list finds with the letters
// folded is the only candidate: a lookup in the list's index, not a pass over an element that
// may hold thousands of attributes, once for each of thousands of parameters.
const TXmlAttribute* AttributeByName(const TXmlElement& E, std::u16string_view Name) {
  const TXmlAttribute* A = E.Attributes().Find(Name);
  return A && A->Name() == Name ? A : nullptr;
}

// The namespace that a prefix stands for at an element (the default namespace for no prefix).
std::u16string ResolvePrefix(const TXmlElement* E, std::u16string_view APrefix) {
  const std::u16string Attr = APrefix.empty() ? std::u16string(u"xmlns") : u"xmlns:" + std::u16string(APrefix);
  for (; E; E = E->Parent())
    if (const TXmlAttribute* A = AttributeByName(*E, Attr)) return A->Value();
  return {};
}

std::u16string NamespaceOf(const TXmlElement& E) { return ResolvePrefix(&E, Prefix(E.NodeName())); }

bool IsXsiNamespace(std::u16string_view Ns) {
  // Every version of the schema-instance namespace is accepted.
  return Ns == XsiNamespace2001 || Ns == u"http://www.w3.org/2000/10/XMLSchema-instance" ||
         Ns == u"http://www.w3.org/1999/XMLSchema-instance";
}

bool IsNil(const TXmlElement& E) {
  for (const TXmlAttribute* A : E.Attributes()) {
    const std::u16string_view P = Prefix(A->Name());
    if (P.empty() || LocalName(A->Name()) != u"nil" || !IsXsiNamespace(ResolvePrefix(&E, P))) continue;
    const std::u16string_view V = TrimXml(A->Value());
    return V == u"true" || V == u"1";
  }
  return false;
}

const TXmlElement* FirstChildElement(const TXmlElement& E) {
  for (const TXmlElement* C : E.ChildElements())
    if (C->NodeType() == exntElement) return C;
  return nullptr;
}

// The texts of a simple value joined. A value may come in several texts (a comment or a
// processing instruction between them): their length is summed first, so that the joined text
// takes its own size once and is not grown, with its old copy beside it, as they are appended.
std::u16string TextOf(const TXmlElement& E) {
  size_t Size = 0;
  for (const TXmlNode* N : E.ChildNodes()) {
    if (N->NodeType() == exntText) Size += static_cast<const TXmlText*>(N)->RawText().size();
    else if (N->NodeType() == exntElement) throw ESOAPRequestError(u"Parameter " + Quoted(E.NodeName()) + u" is not a simple value");
  }
  std::u16string S;
  S.reserve(Size);
  for (const TXmlNode* N : E.ChildNodes())
    if (N->NodeType() == exntText) S += static_cast<const TXmlText*>(N)->RawText();
  return S;
}

}  // namespace

// The elements of the body that have an id, ordered by it, the body's order kept among equal
// ones. Made when the first reference is followed: a request may hold thousands of references
// and the body thousands of elements, and a pass over the body for each reference would cost
// their product.
void TSoapRequest::IndexIds() const {
  // Counted first, so that the index takes its own size and no more: grown as it is filled, it
  // would hold its old places beside the new ones while it doubles.
  size_t Count = 0;
  for (const TXmlElement* C : FBody->ChildElements()) Count += AttributeByName(*C, u"id") != nullptr;
  FIds.reserve(Count);
  for (const TXmlElement* C : FBody->ChildElements())
    if (const TXmlAttribute* Id = AttributeByName(*C, u"id")) FIds.push_back({Id->Value(), C, 0});
  std::stable_sort(FIds.begin(), FIds.end(), [](const TIdEntry& A, const TIdEntry& B) { return A.Id < B.Id; });
  FIdsIndexed = true;
}

// The entry of the last element of the body with that id, as the body lists them; null when
// there is none.
TSoapRequest::TIdEntry* TSoapRequest::ElementWithId(std::u16string_view AnId) const {
  if (!FIdsIndexed) IndexIds();
  const auto After = std::upper_bound(FIds.begin(), FIds.end(), AnId,
                                      [](std::u16string_view Id, const TIdEntry& E) { return Id < E.Id; });
  return After != FIds.begin() && std::prev(After)->Id == AnId ? &*std::prev(After) : nullptr;
}

// Follows href="#id" to the element of the body with that id, and on from there while the
// element found refers on, through at most MaxReferencesInARow references: one more is refused.
// The entry of the last element followed; null when the parameter holds its value itself.
TSoapRequest::TIdEntry* TSoapRequest::Dereference(const TXmlElement& AParam) const {
  TIdEntry* Entry = nullptr;
  const TXmlElement* Current = &AParam;
  for (int Followed = 0; Followed <= MaxReferencesInARow; ++Followed) {
    const TXmlAttribute* Href = AttributeByName(*Current, u"href");
    if (!Href) return Entry;
    const std::u16string_view Ref = TrimXml(Href->Value());
    if (Ref.size() < 2 || Ref[0] != u'#') throw ESOAPRequestError(u"Unsupported reference " + Quoted(Ref));
    Entry = ElementWithId(Ref.substr(1));
    if (!Entry) throw ESOAPRequestError(u"Unresolved reference " + Quoted(Ref));
    Current = Entry->Element;
  }
  throw ESOAPRequestError(u"Reference chain too long");
}

namespace {

TXmlElement* AddElement(TXmlElement* Parent, std::u16string Name) { return Parent->AddChildElement(std::move(Name), exesInline); }

#ifdef __SSE2__
// The bytes that eight units take in an envelope when each is ASCII, none is "]" and none is a
// control character other than TAB, LF and CR; SIZE_MAX otherwise.
size_t PlainGroupBytes(const char16_t* P) {
  const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
  const auto Is = [&V](char16_t C) { return _mm_cmpeq_epi16(V, _mm_set1_epi16(short(C))); };
  const __m128i NonAscii = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(V, _mm_set1_epi16(short(0xFF80))),
                                                            _mm_setzero_si128()),
                                            _mm_set1_epi16(-1));
  const __m128i Breaks = _mm_or_si128(_mm_or_si128(Is(u'\t'), Is(u'\n')), Is(u'\r'));
  const __m128i Controls = _mm_andnot_si128(Breaks, _mm_cmplt_epi16(V, _mm_set1_epi16(0x20)));
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(NonAscii, Controls), Is(u']'))) != 0) return SIZE_MAX;
  // Two mask bits a unit: "&" and CR take four bytes more, "<" three.
  const unsigned Plus4 = unsigned(__builtin_popcount(_mm_movemask_epi8(_mm_or_si128(Is(u'&'), Is(u'\r')))));
  const unsigned Plus3 = unsigned(__builtin_popcount(_mm_movemask_epi8(Is(u'<'))));
  return 8 + 2 * Plus4 + 3 * Plus3 / 2;
}
#endif

// Makes a text fit for an envelope, as XmlAllowedText does, and returns the bytes that it then
// takes there: its UTF-8 with the writer's escapes ("&amp;", "&lt;", "]]&gt;") and each CR as
// &#13;. Where the processor allows, eight plain units are looked at at once.
size_t MakeEnvelopeText(std::u16string& S) {
  char16_t* const P = S.data();
  const size_t N = S.size();
  size_t Bytes = 0;
  for (size_t I = 0; I < N;) {
#ifdef __SSE2__
    if (I + 8 <= N) {
      const size_t Group = PlainGroupBytes(P + I);
      if (Group != SIZE_MAX) {
        // The group holds no "]", but its first unit may end a "]]>" begun before it, which the
        // writer escapes as "]]&gt;".
        if (P[I] == u'>' && I >= 2 && P[I - 1] == u']' && P[I - 2] == u']') Bytes += 3;
        Bytes += Group;
        I += 8;
        continue;
      }
    }
#endif
    char16_t C = P[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < N && P[I + 1] >= 0xDC00 && P[I + 1] <= 0xDFFF) {
      Bytes += 4;  // a pair: a character beyond U+FFFF
      I += 2;
      continue;
    }
    if (!XmlCharIs(C, ctCharData)) C = P[I] = u'\uFFFD';
    if (C < 0x80)
      Bytes += C == u'&' || C == u'\r' ? 5 : C == u'<' ? 4 : 1;
    else
      Bytes += C < 0x800 ? 2 : 3;
    if (C == u'>' && I >= 2 && P[I - 1] == u']' && P[I - 2] == u']') Bytes += 3;
    ++I;
  }
  return Bytes;
}

// The texts of an envelope, in document order. The envelope's document holds a mark in the
// place of each (TextMark), and the stream that takes the document's output puts the text there
// (TEnvelopeStream): a text of an answer, which may be megabytes, is escaped and encoded once,
// straight into the answer, not written again through the document's writer.
using TEnvelopeTexts = std::vector<std::u16string>;

// A unit that no text of an envelope holds (MakeEnvelopeText makes every control character
// U+FFFD) and that the XML library writes as it is, as one byte.
constexpr char16_t TextMark = u'\u0001';

// Every text of an envelope passes here, so that no answer holds a character XML 1.0 forbids.
// The element owns the node only once it has been appended; until then it is freed on failure.
// Returns the bytes that the text takes in the envelope.
size_t AddText(TXmlElement* E, std::u16string Text, TEnvelopeTexts& ATexts) {
  const size_t Size = MakeEnvelopeText(Text);
  ATexts.push_back(std::move(Text));
  auto Node = std::make_unique<TXmlText>(std::u16string(1, TextMark));
  E->AddChildNode(Node.get());
  Node.release();
  return Size;
}

// Appends a text that MakeEnvelopeText has made fit for an envelope as the XML library writes
// it, in UTF-8 with "&amp;", "&lt;" and "]]&gt;", and each CR as &#13; (as TEnvelopeStream writes
// the CR of the library's output). The bytes go through a small buffer; where the processor
// allows, eight plain units are encoded at once.
void AppendEnvelopeText(std::string& Out, std::u16string_view S) {
  char Buffer[4096];
  size_t Used = 0;
  const char16_t* const P = S.data();
  const size_t N = S.size();
  for (size_t I = 0; I < N;) {
    // The most that one step writes: eight units of one byte, or one unit of five.
    if (Used > sizeof(Buffer) - 8) {
      Out.append(Buffer, Used);
      Used = 0;
    }
#ifdef __SSE2__
    if (I + 8 <= N && !(P[I] == u'>' && I >= 2 && P[I - 1] == u']' && P[I - 2] == u']')) {
      const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + I));
      const auto Is = [&V](char16_t C) { return _mm_cmpeq_epi16(V, _mm_set1_epi16(short(C))); };
      // ASCII units but "&", "<", "]" and CR: each is its own byte.
      const __m128i NonAscii = _mm_andnot_si128(
          _mm_cmpeq_epi16(_mm_and_si128(V, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128()), _mm_set1_epi16(-1));
      const __m128i Special = _mm_or_si128(_mm_or_si128(Is(u'&'), Is(u'<')), _mm_or_si128(Is(u']'), Is(u'\r')));
      if (_mm_movemask_epi8(_mm_or_si128(NonAscii, Special)) == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Buffer + Used), _mm_packus_epi16(V, V));
        Used += 8;
        I += 8;
        continue;
      }
    }
#endif
    const char16_t C = P[I];
    const auto Put = [&](std::string_view Bytes) {
      std::memcpy(Buffer + Used, Bytes.data(), Bytes.size());
      Used += Bytes.size();
    };
    if (C == u'&') {
      Put("&amp;");
    } else if (C == u'<') {
      Put("&lt;");
    } else if (C == u'\r') {
      Put("&#13;");
    } else if (C == u'>' && I >= 2 && P[I - 1] == u']' && P[I - 2] == u']') {
      Put("&gt;");
    } else if (C < 0x80) {
      Buffer[Used++] = char(C);
    } else if (C < 0x800) {
      Buffer[Used++] = char(0xC0 | (C >> 6));
      Buffer[Used++] = char(0x80 | (C & 0x3F));
    } else if (C >= 0xD800 && C <= 0xDBFF && I + 1 < N && P[I + 1] >= 0xDC00 && P[I + 1] <= 0xDFFF) {
      const uint32_t Cp = 0x10000 + ((uint32_t(C) - 0xD800) << 10) + (uint32_t(P[I + 1]) - 0xDC00);
      Buffer[Used++] = char(0xF0 | (Cp >> 18));
      Buffer[Used++] = char(0x80 | ((Cp >> 12) & 0x3F));
      Buffer[Used++] = char(0x80 | ((Cp >> 6) & 0x3F));
      Buffer[Used++] = char(0x80 | (Cp & 0x3F));
      ++I;
    } else {
      // A lone surrogate, which MakeEnvelopeText has already replaced, would be U+FFFD.
      const char16_t U = C >= 0xD800 && C <= 0xDFFF ? u'\uFFFD' : C;
      Buffer[Used++] = char(0xE0 | (U >> 12));
      Buffer[Used++] = char(0x80 | ((U >> 6) & 0x3F));
      Buffer[Used++] = char(0x80 | (U & 0x3F));
    }
    ++I;
  }
  Out.append(Buffer, Used);
}

// The bytes of an envelope's declaration, its root and body tags and their namespaces, and a
// fault's or a response's own tags, with room to spare.
constexpr size_t EnvelopeMarkupSize = 1024;

// The envelope with its body; the document owns both.
TXmlElement* NewEnvelope(TXmlSimpleFile& Doc) {
  auto Env = std::make_unique<TXmlElement>(exntElement, exesInline, u"SOAP-ENV:Envelope");
  Env->SetAttr(u"xmlns:SOAP-ENV", SoapEnvelopeNamespace);
  Env->SetAttr(u"xmlns:xsd", XsdNamespace2001);
  Env->SetAttr(u"xmlns:xsi", XsiNamespace2001);
  Env->SetAttr(u"xmlns:SOAP-ENC", SoapEncodingNamespace);
  Doc.SetRoot(Env.get());
  TXmlElement* Root = Env.release();
  return AddElement(Root, u"SOAP-ENV:Body");
}

// A stream that appends what is written to a string, each CR as the character reference &#13;
// and each TextMark as the next of the envelope's texts. It only takes bytes: its position is
// always its end.
class TEnvelopeStream : public TStream {
public:
  TEnvelopeStream(std::string& AOut, const TEnvelopeTexts& ATexts) : FOut(AOut), FTexts(ATexts) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    std::string_view S(static_cast<const char*>(Buffer), size_t(Count));
    static constexpr char Special[] = {'\r', char(TextMark), 0};
    for (size_t At = S.find_first_of(Special); At != std::string_view::npos; At = S.find_first_of(Special)) {
      FOut.append(S.substr(0, At));
      if (S[At] == '\r') {
        FOut.append("&#13;");
      } else {
        if (FNext == FTexts.size()) throw EAssertionFailed(u"An envelope holds more marks than texts");
        AppendEnvelopeText(FOut, FTexts[FNext++]);
      }
      S.remove_prefix(At + 1);
    }
    FOut.append(S);
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(FOut.size()); }

private:
  std::string& FOut;
  const TEnvelopeTexts& FTexts;
  size_t FNext = 0;
};

// Writes the document as UTF-8 behind an XML declaration, its texts in the places of their
// marks. Every element is inline, so the writer puts no line break of its own into the text:
// each CR comes from a text or an attribute value, and becomes &#13; so that a conforming
// parser hands it on unchanged. The answer is allocated once at ASizeHint bytes and grows
// geometrically beyond.
std::string SaveEnvelope(const TXmlSimpleFile& Doc, const TEnvelopeTexts& ATexts, size_t ASizeHint) {
  std::string Out;
  Out.reserve(ASizeHint);
  Out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  TEnvelopeStream Stream(Out, ATexts);
  Doc.SaveToStream(Stream, false, 0);
  return Out;
}

// The text of a value; a string is moved out of it.
std::u16string TakeValueText(TSoapValue& AValue) {
  if (std::u16string* S = std::get_if<std::u16string>(&AValue)) return std::move(*S);
  return SoapValueText(AValue);
}

}  // namespace

TSoapRequest::TSoapRequest() = default;
TSoapRequest::TSoapRequest(TSoapRequest&&) noexcept = default;
TSoapRequest::~TSoapRequest() = default;

std::optional<std::u16string> TSoapRequest::FindParam(std::u16string_view AName) const {
  std::optional<std::u16string> Reason;
  ++FSearches;
  for (const TXmlElement* P : FOperation->ChildElements()) {
    if (P->NodeType() != exntElement || LocalName(P->NodeName()) != AName) continue;
    try {
      const TXmlElement* Value = P;
      if (TIdEntry* Target = Dereference(*P)) {
        // An element that many references share is judged once in a search: the first time it
        // gave no value (else the search would have ended), and so it does again.
        if (Target->JudgedIn == FSearches) continue;
        Target->JudgedIn = FSearches;
        Value = Target->Element;
      }
      if (IsNil(*Value)) continue;
      return TextOf(*Value);
    } catch (const ESOAPRequestError& E) {
      // Only when no element of the name has a value does the first one's reason count.
      if (!Reason) Reason = std::u16string(E.Message());
    }
  }
  if (Reason) throw ESOAPRequestError(*Reason);
  return std::nullopt;
}

namespace {

bool IsXmlSpaceByte(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

int32_t EncodingCodePage(std::string_view AName) {
  if (AName.empty()) return 0;
  std::u16string Name;
  for (char C : AName) {
    if (static_cast<unsigned char>(C) >= 0x80) return 0;
    Name += char16_t(C);
  }
  return LookupEncodingCodePage(Name);
}

}  // namespace

std::string ContentTypeCharset(std::string_view AContentType) {
  // Parameters follow the media type, each "; name=value", the value possibly quoted.
  size_t P = AContentType.find(';');
  while (P != std::string_view::npos) {
    const size_t Next = AContentType.find(';', P + 1);
    std::string_view Param = AContentType.substr(P + 1, Next == std::string_view::npos ? Next : Next - P - 1);
    P = Next;
    while (!Param.empty() && IsXmlSpaceByte(Param.front())) Param.remove_prefix(1);
    while (!Param.empty() && IsXmlSpaceByte(Param.back())) Param.remove_suffix(1);
    const size_t Eq = Param.find('=');
    if (Eq == std::string_view::npos) continue;
    std::string_view Name = Param.substr(0, Eq), Value = Param.substr(Eq + 1);
    while (!Name.empty() && IsXmlSpaceByte(Name.back())) Name.remove_suffix(1);
    while (!Value.empty() && IsXmlSpaceByte(Value.front())) Value.remove_prefix(1);
    if (!SameHeaderName(Name, "charset")) continue;
    if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"') Value = Value.substr(1, Value.size() - 2);
    return std::string(Value);
  }
  return {};
}

int32_t SoapRequestCodePage(std::string_view AContent, std::string_view AContentType) {
  // The library decides from its first block alone; so does this.
  const std::string_view Head = AContent.substr(0, TTextReadBuffer::ByteBlockSize);
  int32_t BomLen = 0;
  const int32_t Detected =
      TEncodingDetector::DetectXmlEncoding(reinterpret_cast<const uint8_t*>(Head.data()), int32_t(Head.size()), BomLen);
  const bool Wide = Detected == 1200 || Detected == 1201 || Detected == 12000 || Detected == 12001;
  // Without a mark, zero bytes or a declared encoding that the library knows, its detection
  // falls back to a UTF-8 test and then the system's ANSI code page; a request says more than
  // that through its Content-Type, and XML's own default is UTF-8.
  const auto* Bytes = reinterpret_cast<const uint8_t*>(Head.data()) + BomLen;
  if (Detected != 0 &&
      (BomLen > 0 || Wide || Detected == TEncodingDetector::DeclaredEncoding(Bytes, int32_t(Head.size()) - BomLen)))
    return cpAutoDetectXml;
  const int32_t Charset = EncodingCodePage(ContentTypeCharset(AContentType));
  return Charset != 0 ? Charset : 65001;
}

std::u16string XmlAllowedText(std::u16string S) {
  MakeEnvelopeText(S);
  return S;
}

TSoapRequest ReadSoapRequest(std::string_view AContent, std::string_view AContentType) {
  TSoapRequest R;
  R.FEnvelope = std::make_unique<TXmlSimpleFile>();
  TXmlSimpleFile& Doc = *R.FEnvelope;
  try {
    TReadOnlyMemoryStream Stream(AContent.data(), static_cast<int64_t>(AContent.size()));
    Doc.LoadFromStream(&Stream, false, SoapRequestCodePage(AContent, AContentType));
  } catch (const Exception& E) {
    throw ESOAPRequestError(u"The SOAP envelope cannot be read: " + std::u16string(E.Message()));
  }
  const TXmlElement* Env = Doc.Root();
  if (!Env) throw ESOAPRequestError(u"The request holds no SOAP envelope");
  if (LocalName(Env->NodeName()) != u"Envelope" || NamespaceOf(*Env) != SoapEnvelopeNamespace)
    throw ESOAPRequestError(u"The request is not a SOAP 1.1 envelope");
  const TXmlElement* Body = nullptr;
  for (const TXmlElement* C : Env->ChildElements())
    if (C->NodeType() == exntElement && LocalName(C->NodeName()) == u"Body" && NamespaceOf(*C) == SoapEnvelopeNamespace)
      Body = C;
  if (!Body) throw ESOAPRequestError(u"The SOAP envelope has no body");
  const TXmlElement* Op = FirstChildElement(*Body);
  if (!Op) throw ESOAPRequestError(u"The SOAP body names no operation");

  R.OperationName = std::u16string(LocalName(Op->NodeName()));
  R.OperationNamespace = NamespaceOf(*Op);
  R.FBody = Body;
  R.FOperation = Op;
  return R;
}

std::string WriteSoapResponse(const std::u16string& ANamespace, const TIntfMethEntry& AMethod, TSoapCall ACall) {
  TXmlSimpleFile Doc;
  TXmlElement* Body = NewEnvelope(Doc);
  TXmlElement* Op = AddElement(Body, u"NS1:" + AMethod.Name + u"Response");
  Op->SetAttr(u"xmlns:NS1", ANamespace);
  Op->SetAttr(u"SOAP-ENV:encodingStyle", SoapEncodingNamespace);
  // The markup's bytes, with room to spare; the texts' are added as they go in.
  size_t Size = EnvelopeMarkupSize + 3 * (ANamespace.size() + AMethod.Name.size());
  TEnvelopeTexts Texts;
  TXmlElement* Ret = AddElement(Op, u"return");
  Ret->SetAttr(u"xsi:type", SoapTypeName(AMethod.ResultType));
  Size += AddText(Ret, TakeValueText(ACall.Result), Texts);
  for (size_t I = 0; I < AMethod.Params.size(); ++I) {
    const TIntfParamEntry& P = AMethod.Params[I];
    if (!P.Out) continue;
    TXmlElement* E = AddElement(Op, P.Name);
    E->SetAttr(u"xsi:type", SoapTypeName(P.Type));
    Size += 2 * (P.Name.size() + 64);
    Size += AddText(E, I < ACall.Params.size() ? TakeValueText(ACall.Params[I]) : std::u16string(), Texts);
  }
  return SaveEnvelope(Doc, Texts, Size);
}

std::string WriteSoapFault(TSoapFaultCode ACode, const std::u16string& AFaultString) {
  TXmlSimpleFile Doc;
  TXmlElement* Body = NewEnvelope(Doc);
  TXmlElement* Fault = AddElement(Body, u"SOAP-ENV:Fault");
  size_t Size = EnvelopeMarkupSize;
  TEnvelopeTexts Texts;
  const char16_t* Code = ACode == TSoapFaultCode::Client ? u"SOAP-ENV:Client" : u"SOAP-ENV:Server";
  Size += AddText(AddElement(Fault, u"faultcode"), Code, Texts);
  Size += AddText(AddElement(Fault, u"faultstring"), AFaultString, Texts);
  return SaveEnvelope(Doc, Texts, Size);
}

namespace {

// A decimal number without sign (a leading "+" is allowed), at most Max; false otherwise.
bool ParseUnsigned(std::u16string_view S, uint64_t Max, uint64_t& Value) {
  if (!S.empty() && S[0] == u'+') S.remove_prefix(1);
  if (S.empty()) return false;
  uint64_t V = 0;
  for (char16_t C : S) {
    if (C < u'0' || C > u'9') return false;
    const uint64_t D = static_cast<uint64_t>(C - u'0');
    if (V > (Max - D) / 10) return false;
    V = V * 10 + D;
  }
  Value = V;
  return true;
}

}  // namespace

TSoapValue ParseSoapValue(TSoapType AType, std::u16string_view AText, std::u16string_view AParamName) {
  const std::u16string_view S = TrimXml(AText);
  uint64_t V = 0;
  switch (AType) {
    case stBoolean:
      if (S == u"true" || S == u"1") return true;
      if (S == u"false" || S == u"0") return false;
      break;
    case stUnsignedShort:
      if (ParseUnsigned(S, 0xFFFF, V)) return static_cast<uint16_t>(V);
      throw ESOAPRequestError(u"Parameter " + Quoted(AParamName) + u": " + Quoted(S) +
                              u" is not an unsignedShort (0 to 65535)");
    case stUnsignedLong:
      if (ParseUnsigned(S, UINT64_MAX, V)) return V;
      throw ESOAPRequestError(u"Parameter " + Quoted(AParamName) + u": " + Quoted(S) +
                              u" is not an unsignedLong (0 to 18446744073709551615)");
    case stString:
      return std::u16string(AText);
  }
  throw ESOAPRequestError(u"Parameter " + Quoted(AParamName) + u": " + Quoted(S) + u" is not a " +
                          SoapTypeName(AType));
}

std::u16string SoapValueText(const TSoapValue& AValue) {
  if (const bool* B = std::get_if<bool>(&AValue)) return *B ? u"true" : u"false";
  if (const uint16_t* W = std::get_if<uint16_t>(&AValue)) return UIntToStr(*W);
  if (const uint64_t* Q = std::get_if<uint64_t>(&AValue)) return UIntToStr(*Q);
  if (const std::u16string* S = std::get_if<std::u16string>(&AValue)) return *S;
  return {};
}

const char16_t* SoapTypeName(TSoapType AType) {
  switch (AType) {
    case stBoolean: return u"xsd:boolean";
    case stUnsignedShort: return u"xsd:unsignedShort";
    case stUnsignedLong: return u"xsd:unsignedLong";
    case stString: return u"xsd:string";
  }
  return u"xsd:anyType";
}
