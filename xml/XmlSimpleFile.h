// The XML library's document: an in-memory model of elements, processing instructions, texts
// and attributes, the line-oriented writer that saves it as UTF-8 text, and the streaming
// reader that fills it from XML text.
//
// Ownership: a document's root-node list owns every document-level node and through them the
// whole tree; an element's child-node list owns its children and its attribute list its
// attributes. The processing-instruction list and the child-element list only refer to nodes
// that another list owns. Every text is held unescaped, in UTF-16.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Exceptions.h"
#include "runtime/ObjectList.h"
#include "runtime/Streams.h"

// Malformed XML and misuse of the model.
ZORU_DECLARE_EXCEPTION(EXmlException, EParserError)

enum EXmlNodeType : uint8_t {
  exntNone = 0,
  exntElement = 1,
  exntText = 2,
  exntProcessingInstruction = 3,
  exntComment = 4,
};

// Where the writer puts line breaks around and inside an element.
enum EXmlElementStyle : uint8_t {
  exesInline = 0,
  exesSingleLine = 1,
  exesInlineBlock = 2,
  exesBlock = 3,
};

class TXmlElement;

// Abstract base of all nodes.
class TXmlNode {
public:
  explicit TXmlNode(EXmlNodeType ANodeType) : FNodeType(ANodeType) {}
  virtual ~TXmlNode();
  TXmlNode(const TXmlNode&) = delete;
  TXmlNode& operator=(const TXmlNode&) = delete;

  virtual bool IsSame(const TXmlNode* AOther) const = 0;
  // A detached deep copy; the caller owns it.
  virtual std::unique_ptr<TXmlNode> Clone() const = 0;

  EXmlNodeType NodeType() const { return FNodeType; }
  // The element that owns this node; null for detached and document-level nodes.
  TXmlElement* Parent() const { return FParentRef; }

private:
  friend class TXmlElement;
  friend class TXmlDocumentReader;
  // The parent first and the node type last: the bytes after the type are free for a derived
  // node's own small fields (an element keeps its style there).
  TXmlElement* FParentRef = nullptr;
  EXmlNodeType FNodeType;
};

// A run of character data.
class TXmlText : public TXmlNode {
public:
  TXmlText() : TXmlNode(exntText) {}
  explicit TXmlText(std::u16string AText) : TXmlNode(exntText), FText(std::move(AText)) {}
  // A detached copy of AnOther's text.
  TXmlText(const TXmlText& AnOther) : TXmlNode(exntText), FText(AnOther.FText) {}
  ~TXmlText() override;

  bool IsSame(const TXmlNode* AOther) const override;
  std::unique_ptr<TXmlNode> Clone() const override;

  const std::u16string& RawText() const { return FText; }
  void SetRawText(std::u16string AText) { FText = std::move(AText); }
  // The text without any line break (CR LF, lone CR, lone LF), nothing put in their place.
  std::u16string CleanText() const;

private:
  std::u16string FText;
};

class TXmlAttribute {
public:
  // An empty name raises EXmlException "Attribute name cannot be empty".
  TXmlAttribute(std::u16string AName, std::u16string AValue);
  // A copy of AnOther; null raises EXmlException "Cannot copy values from null attribute".
  explicit TXmlAttribute(const TXmlAttribute* AnOther);
  TXmlAttribute(const TXmlAttribute&) = delete;
  TXmlAttribute& operator=(const TXmlAttribute&) = delete;

  bool IsSame(const TXmlAttribute* AOther) const;
  std::unique_ptr<TXmlAttribute> Clone() const;

  const std::u16string& Name() const { return FName; }
  const std::u16string& Value() const { return FValue; }
  void SetValue(std::u16string AValue) { FValue = std::move(AValue); }

private:
  std::u16string FName;
  std::u16string FValue;
};

// Orders names as they compare once the ASCII letters are folded to lower case.
struct TXmlFoldedNameLess {
  using is_transparent = void;
  bool operator()(std::u16string_view A, std::u16string_view B) const;
  // Attributes by their names.
  bool operator()(const TXmlAttribute* A, const TXmlAttribute* B) const;
  bool operator()(const TXmlAttribute* A, std::u16string_view B) const;
  bool operator()(std::u16string_view A, const TXmlAttribute* B) const;
};

// The attributes of an element, in order; owns them.
//
// Once the list holds more than a handful of attributes it also keeps an index from the
// folded name to the first attribute of that name, so that Find, and with it the reading of an
// element with many attributes, does not scan the list. The index is kept in step by the
// list's own Add, Delete, Extract, ExtractAll and Clear; change the list through these (an
// element hands out its list read-only, and attribute names never change). The index is
// ordered rather than hashed: its cost stays logarithmic whatever names a sender chooses,
// where names made to collide in a hash would bring the quadratic cost back.
class TXmlAttributeList : public TObjectList<TXmlAttribute> {
public:
  // The count above which the index is kept.
  static constexpr int32_t IndexThreshold = 8;

  TXmlAttributeList() : TObjectList<TXmlAttribute>(true) {}
  // Same count and pairwise IsSame attributes in the same order.
  bool IsSame(const TXmlAttributeList* AOther) const;
  // The first attribute whose name equals AnAttrName with the ASCII letters folded to lower
  // case; null when there is none. The list keeps ownership.
  TXmlAttribute* Find(std::u16string_view AnAttrName) const;

  int32_t Add(TXmlAttribute* AItem);
  void Delete(int32_t Index);
  void Clear();
  TXmlAttribute* Extract(TXmlAttribute* AItem);
  std::vector<TXmlAttribute*> ExtractAll();

private:
  friend class TXmlElement;
  // The attributes themselves, ordered by their folded names: an entry holds no copy of its
  // name. An attribute leaves the index before it is freed, and its name never changes.
  using TIndex = std::set<TXmlAttribute*, TXmlFoldedNameLess>;
  // SetAttribute's work with one lookup: the value of the attribute that Find gives for
  // AnAttrName becomes AValue, or a new attribute is appended.
  void SetValue(std::u16string_view AnAttrName, std::u16string AValue);
  // After ALeaving has left the list: when the index pointed to it, points the entry at the
  // next attribute of that name, or drops the entry when none is left.
  void Reindex(const TXmlAttribute* ALeaving);
  TXmlAttribute* ScanFor(std::u16string_view AnAttrName) const;

  std::unique_ptr<TIndex> FIndex;
};

// A list as its owner shows it to others: read-only, through a const reference, so only its
// count and its items in list order can be had. It is the list itself, not a view beside it:
// showing a list costs no memory.
template <class T>
class TListEnumerable : public TObjectList<T> {
public:
  using TObjectList<T>::TObjectList;
};

class TXmlNodeList : public TListEnumerable<TXmlNode> {
public:
  explicit TXmlNodeList(bool AOwnsObjects) : TListEnumerable<TXmlNode>(AOwnsObjects) {}
};

class TXmlElementList : public TListEnumerable<TXmlElement> {
public:
  explicit TXmlElementList(bool AOwnsObjects) : TListEnumerable<TXmlElement>(AOwnsObjects) {}
};

// An element, or a processing instruction when its node type is exntProcessingInstruction
// (its name is then the target, "xml" for the declaration, and its attributes are the
// pseudo-attributes).
class TXmlElement : public TXmlNode {
public:
  // Node type exntElement, style exesSingleLine.
  explicit TXmlElement(std::u16string ANodeName);
  TXmlElement(EXmlNodeType ANodeType, EXmlElementStyle AElementStyle, std::u16string ANodeName);
  // A detached deep copy of AnOther: its node type, style, name, attributes and children.
  TXmlElement(const TXmlElement& AnOther);
  // Frees the subtree, whatever its depth, without recursion and without allocating.
  ~TXmlElement() override;

  // Creates a child element (node type exntElement) and returns it; this element owns it.
  TXmlElement* AddChildElement(std::u16string AName, EXmlElementStyle AElementStyle);
  // Appends a detached element to the child nodes and child elements and takes ownership of
  // it; returns it. Null returns null and changes nothing.
  TXmlElement* AddChildElement(TXmlElement* AnElement);
  // Appends a detached node (also to the child elements when it is an element) and takes
  // ownership of it; returns it. Null returns null and changes nothing.
  TXmlNode* AddChildNode(TXmlNode* ANode);

  // Sets the value of the attribute found by Find, or appends a new attribute; returns the
  // element itself. An empty name raises "Attribute name cannot be empty".
  TXmlElement* SetAttribute(std::u16string_view AnAttrName, std::u16string AValue);
  void SetAttr(std::u16string_view AttrName, std::u16string Value) { SetAttribute(AttrName, std::move(Value)); }

  // Replaces the attributes and child nodes by deep copies of AnOther's; name, node type and
  // style stay. The copies are made before anything is removed, so AnOther may be this element
  // or any element of its tree, and a failing copy leaves the element unchanged.
  void CopyContentsFrom(const TXmlElement& AnOther);
  void RemoveNodes();
  void RemoveAttributes();

  // Deep structural comparison: node type, name, attributes in order and child nodes in order;
  // the style and the parent are not compared.
  bool IsSame(const TXmlNode* AOther) const override;
  std::unique_ptr<TXmlNode> Clone() const override;

  const std::u16string& NodeName() const { return FNodeName; }
  // A name beginning with "?" raises "NodeName cannot start with ?" and keeps the old name.
  void SetNodeName(std::u16string AValue);
  EXmlElementStyle ElementStyle() const { return FElementStyle; }
  void SetElementStyle(EXmlElementStyle AValue) { FElementStyle = AValue; }
  const TXmlAttributeList& Attributes() const { return FAttributes; }
  const TListEnumerable<TXmlNode>& ChildNodes() const { return FChildNodes; }
  const TListEnumerable<TXmlElement>& ChildElements() const { return FChildElements; }
  int32_t ChildElementsCount() const { return FChildElements.Count(); }
  int32_t AttributesCount() const { return FAttributes.Count(); }

private:
  friend class TXmlDocumentReader;
  // The room that growing left in the lists once the reader has read them whole: no more
  // than a few unused places stay. A trimmed child list keeps one. The root's child lists keep
  // one free place whatever room they had, also when they are exactly full: a document that
  // has been read is often given one child more at its root (the service appends one), which
  // then takes that place without a list of twice the room beside the document while it is
  // saved.
  static constexpr int32_t MaxListSlack = 4;
  void TrimAttributeList() noexcept { FAttributes.TrimExcess(MaxListSlack); }
  void TrimChildLists(bool AIsRoot) noexcept {
    FChildNodes.TrimExcess(MaxListSlack, 1);
    FChildElements.TrimExcess(MaxListSlack, 1);
    if (AIsRoot) {
      FChildNodes.KeepFree(1);
      FChildElements.KeepFree(1);
    }
  }

  // Takes every node below ATop out of the tree, children before their parents, and hands each
  // to AFree (ATop itself stays). Allocates nothing.
  template <class TFree>
  static void TakeApartBelow(TXmlElement* ATop, TFree&& AFree) noexcept;

  // One element of a deep copy whose children are still to be copied.
  struct TCopyStep {
    const TXmlElement* Source;
    TXmlElement* Copy;
  };
  // A copy of ANode without its children when it is a plain element (whose children are then
  // noted in ASteps), else its own Clone.
  static std::unique_ptr<TXmlNode> ShallowCopyOf(const TXmlNode& ANode, std::vector<TCopyStep>& ASteps);
  void AppendChild(TXmlNode* ANode);

  // The style first, so that it takes the room after the node's type.
  EXmlElementStyle FElementStyle;
  TXmlAttributeList FAttributes;
  TXmlNodeList FChildNodes{true};
  TXmlElementList FChildElements{false};
  std::u16string FNodeName;
};

// The abstract document: its document-level nodes (processing instructions and the root) and
// the six load and save operations.
class TXmlSimpleFileBase {
public:
  TXmlSimpleFileBase();
  virtual ~TXmlSimpleFileBase();
  TXmlSimpleFileBase(const TXmlSimpleFileBase&) = delete;
  TXmlSimpleFileBase& operator=(const TXmlSimpleFileBase&) = delete;

  // Forgets the root and frees every node; the lists shown stay valid.
  void Clear();
  // Appends an XML declaration: version "1.0", and encoding "utf-8" for code page 65001.
  void Prepare(int32_t ACodePage);

  TXmlElement* Root() const { return FRootRef; }
  // Makes a detached element the root; the document takes ownership of it. Setting the
  // current root again, or null on a document without a root, does nothing. Raises
  // "Cannot replace existing xml root" or "Root element must be an element" (the caller then
  // keeps the element).
  void SetRoot(TXmlElement* AValue);
  const TListEnumerable<TXmlNode>& RootNodes() const { return FRootNodes; }
  const TListEnumerable<TXmlElement>& ProcessingInstructions() const { return FProcessing; }

  // ACodePage: a Windows code page, 9998 (detect as XML) or 9999 (detect as text).
  virtual void LoadFromFile(const std::u16string& AFileName, int32_t ACodePage) = 0;
  // Reads AStream from its current position; frees it at the end when AOwnsStream is true.
  virtual void LoadFromStream(TStream* AStream, bool AOwnsStream, int32_t ACodePage) = 0;
  virtual void LoadFromString(const std::u16string& AXmlData) = 0;
  virtual void SaveToStream(TStream& AStream, bool AIncludeBOM, int32_t AnIndentSize) const = 0;
  virtual void SaveToFile(const std::u16string& AFileName, bool AIncludeBOM, int32_t AnIndentSize) const = 0;
  // The text with every line break as CR LF and a CR LF after the last line.
  virtual void SaveToString(std::u16string& AResult) const = 0;

private:
  friend class TXmlDocumentReader;

  TXmlElement* FRootRef = nullptr;
  // The owning list is declared first so that it outlives the list that refers to it.
  TXmlNodeList FRootNodes{true};
  TXmlElementList FProcessing{false};
};

// The concrete document.
class TXmlSimpleFile : public TXmlSimpleFileBase {
public:
  TXmlSimpleFile();
  ~TXmlSimpleFile() override;

  void LoadFromFile(const std::u16string& AFileName, int32_t ACodePage) override;
  void LoadFromStream(TStream* AStream, bool AOwnsStream, int32_t ACodePage) override;
  void LoadFromString(const std::u16string& AXmlData) override;
  void SaveToStream(TStream& AStream, bool AIncludeBOM, int32_t AnIndentSize) const override;
  void SaveToFile(const std::u16string& AFileName, bool AIncludeBOM, int32_t AnIndentSize) const override;
  void SaveToString(std::u16string& AResult) const override;
};

// A read-only stream over the UTF-16 units of a string it keeps; its size is twice the length.
class TStringReaderStream : public TCustomMemoryStream {
public:
  explicit TStringReaderStream(std::u16string AString);
  // Reads AString's units where they are, without a copy: the string must outlive the stream
  // and stay unchanged while it is read.
  static constexpr struct TBorrow {
  } Borrow{};
  TStringReaderStream(TBorrow, const std::u16string& AString);
  TStringReaderStream(const TStringReaderStream&) = delete;
  TStringReaderStream& operator=(const TStringReaderStream&) = delete;
  // Raises EStreamError "No Write support for TStringReaderStream".
  int32_t Write(const void* Buffer, int32_t Count) override;

private:
  std::u16string FString;
};

// The escaping of the writer and the unescaping of the reader.
std::u16string XmlEscapeText(std::u16string_view AText);
std::u16string XmlEscapeAttribute(std::u16string_view AValue, char16_t AQuoteChar);
std::u16string XmlUnescape(std::u16string_view AText);
