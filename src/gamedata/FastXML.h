// A small forward-only XML reader for the game's large catalog files.
//
// The reader decodes its source in chunks, recognises markup and reports what it finds
// through callbacks; nothing is kept unless a callback keeps it. Each element decides,
// through the options record handed to its creation callback, which callbacks apply to
// its own content, so a consumer can parse what it needs and skim over the rest.
//
// It neither validates nor decodes entity or character references. Malformed markup ends
// the parse quietly; the few hard errors are raised as exceptions (see below).
//
// Text inside the program is UTF-8: whatever the source encoding, names, attribute values
// and texts are handed to the callbacks as UTF-8 strings.
#pragma once

#include "streams/Exception.h"
#include "streams/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace selvaro {

// "Error Message", "Wrong string encoding", "Wrong NodeType: %d", duplicate attribute names.
SELVARO_DECLARE_EXCEPTION(EXMLReaderError, Exception);
// A feature the reader does not offer ("CDATA", "ParseText").
SELVARO_DECLARE_EXCEPTION(ENotImplemented, Exception);

enum TXMLNodeType { ntText, ntProcessingInstruction, ntNode, ntCData, ntComment };

struct TXMLElementParserOptions;

// Callbacks. Handles are opaque pointers returned by the element callback.
using TXMLNewAttribute = std::function<void(const std::string& Name, const std::string& Value, void* Element)>;
using TXMLNewText = std::function<void(const std::string& Text, void* Element)>;
using TXMLNewProcessingInstruction = std::function<void(const std::string& Name, const std::string& Value)>;
// Name, the options that will govern the new element's content (the callee may fill them
// in), the enclosing element's handle; returns the new element's handle.
using TXMLNewElement = std::function<void*(const std::string& Name, TXMLElementParserOptions* Options, void* Root)>;
using TXMLCloseElement = std::function<void(void* Element)>;

// Governs the content of one element (or, for the document, the top level).
// A callback counts as set when it holds a target.
struct TXMLElementParserOptions {
    TXMLNewAttribute OnNewAttribute;
    TXMLNewText OnText;
    bool SkipSpaceText = false;
    TXMLNewText OnCData;
    TXMLNewText OnComment;
    TXMLNewProcessingInstruction OnNewProcessingInstruction;
    TXMLNewElement OnNewInnerElement;
    TXMLCloseElement OnCloseChildElement;
    TXMLCloseElement OnCloseElement;
};

struct TXMLElementMonoParserOptions {
    bool ParseAttrib = false;
    bool ParseText = false;
    bool SkipSpaceText = false;
    bool ParseCData = false;
    bool ParseComments = false;
    bool ParseInnerElements = false;
    bool ParseProcessingInstructions = false;
};

using TXMLMonoNewElement =
    std::function<void*(const std::string& Name, TXMLElementMonoParserOptions& Options, void* Root)>;

// A text encoding the reader can decode from (see XMLEncodingByName).
class TXMLTextEncoding;
// The encoding of a name as used in XML declarations ("utf-8", "us-ascii", "utf-16", ...);
// null when the name is unknown. Names are compared without regard to case.
const TXMLTextEncoding* XMLEncodingByName(const std::string& Name);
const char* XMLEncodingName(const TXMLTextEncoding* Encoding);

// A whole XML document decoded the way TXMLReader decodes a stream: the encoding chosen from
// the leading bytes or named by the declaration, the declaration read and left out. Readers
// that work on a document in memory start from it.
struct TXMLDocumentText {
    TXMLDocumentText() = default;
    TXMLDocumentText(const TXMLDocumentText&) = delete;
    TXMLDocumentText& operator=(const TXMLDocumentText&) = delete;

    // The content as UTF-8: a view into the given bytes when they are UTF-8 already, else
    // into Owned.
    std::string_view Text;
    // Bytes that do not decode follow Text: a reader that runs into the end of Text must raise
    // EXMLReaderError "Wrong string encoding", as TXMLReader does when it gets there.
    bool Truncated = false;
    std::string Owned;
    std::string XMLVersion = "1.0";
    bool IsStandalone = false;
};

// False when the declaration is malformed (a reader reports nothing for such a document).
// Raises EXMLReaderError "Wrong string encoding" when not even the first character decodes.
bool DecodeXMLDocument(const uint8_t* Data, size_t Size, TXMLDocumentText& Out);

// Name characters of XML 1.0 (Fifth Edition), and the UTF-8 sequence at P: its length (0 when
// invalid or incomplete) and code point.
bool IsXMLNameStartChar(uint32_t CodePoint);
// The ASCII part of those, as tables for the hot loops of the readers.
struct TXMLNameTables {
    bool Start[128] = {};
    bool Name[128] = {};
    TXMLNameTables();
};
extern const TXMLNameTables kXMLNameChars;
bool IsXMLNameChar(uint32_t CodePoint);
size_t UTF8SequenceAt(const uint8_t* P, size_t N, uint32_t* CodePoint);

class TXMLReader {
public:
    TXMLReader() = default;
    virtual ~TXMLReader();
    TXMLReader(const TXMLReader&) = delete;
    TXMLReader& operator=(const TXMLReader&) = delete;

    // Reads the declaration, then parses the rest of the stream to its end. With AOwned the
    // stream is freed with the reader.
    void LoadFromStream(TStream* AStream, const TXMLElementParserOptions& DefaultParserOptions, bool AOwned);
    void LoadFromFile(const std::string& FileName, const TXMLElementParserOptions& DefaultParserOptions);
    // Parses the text itself from its first character; no declaration is looked for.
    void ParseString(const std::string& Value, const TXMLElementParserOptions& DefaultParserOptions);

    const std::string& XMLVersion() const { return FXMLVersion; }
    bool IsStandalone() const { return FIsStandalone; }
    // The encoding the document was decoded with (after the declaration).
    const TXMLTextEncoding* Encoding() const { return FEncoding; }

protected:
    TStream* FStream = nullptr;
    bool FOwned = false;
    const TXMLTextEncoding* FEncoding = nullptr;
    bool FEncodingOwner = false;     // chosen by the document's declaration
    int64_t FBufferOffset = 0;       // stream position just after the bytes already decoded
    int FSkipedPart = 1;             // 1-based index of the first character after the declaration
    bool FWrongXML = false;          // set while the declaration is read
    std::string FXMLVersion = "1.0";
    bool FIsStandalone = false;

private:
    friend bool DecodeXMLDocument(const uint8_t* Data, size_t Size, TXMLDocumentText& Out);

    std::vector<std::unique_ptr<TStream>> FOwnedStreams;
    int64_t FStreamPos = 0;          // where the stream actually is
    bool FEndOfData = false;

    // The text window: decoded text, a cursor into it, and the start of the token being
    // collected (npos when none); everything before min(cursor, token) may be dropped.
    std::string FText;
    size_t FPos = 0;
    size_t FTokenStart = std::string::npos;
    std::string FName, FAttrName, FValue;

    // Chooses the encoding and reads the declaration; the cursor is then at the content. False
    // when the declaration is malformed. Bom receives the length of the byte-order mark.
    bool OpenDocument(size_t& Bom);
    bool LoadChunk();
    bool Need(size_t Count);
    void SkipSpace();
    bool ReadDeclaration();
    bool ReadName(std::string& Out);
    size_t FindTerm(const char* Term, size_t TermLen, bool Keep);
    size_t FindChar2(char A, char B, bool Keep);
    void Parse(const TXMLElementParserOptions& Top);
};

class TXMLMonoReader : public TXMLReader {
public:
    // DefaultParserOptions has SkipSpaceText set and every other flag clear.
    TXMLMonoReader();

    TXMLMonoNewElement OnNewElement;
    TXMLNewAttribute OnNewAttribute;
    TXMLCloseElement OnCloseElement;
    TXMLNewText OnNewComment;
    TXMLNewText OnNewText;
    TXMLNewText OnCData;
    TXMLNewProcessingInstruction OnNewProcessingInstructions;

    TXMLElementMonoParserOptions DefaultParserOptions;

    void LoadFromStream(TStream* AStream, bool AOwned);
    void LoadFromFile(const std::string& FileName);
    void ParseString(const std::string& Value);

    // The callback record of a set of flags, bound to this reader's handlers.
    TXMLElementParserOptions Convert(const TXMLElementMonoParserOptions& Options);

private:
    void* ElementAdapter(const std::string& Name, TXMLElementParserOptions* Options, void* Root);
};

class TXMLNode {
public:
    TXMLNode(std::string AValue, TXMLNodeType ANodeType) : Value(std::move(AValue)), NodeType(ANodeType) {}
    virtual ~TXMLNode() = default;
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    std::string Value;   // element name for ntNode, otherwise the node's text
    TXMLNodeType NodeType;
};

using TXMLNodeList = std::vector<std::unique_ptr<TXMLNode>>;

// The attributes of an element in reading order: a small flat list (elements carry a few
// attributes at most), looked up by exact name. Offers the map operations callers use.
class TXMLAttributes {
public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = std::vector<value_type>::iterator;

    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }
    iterator begin() { return FItems.begin(); }
    iterator end() { return FItems.end(); }
    size_t size() const { return FItems.size(); }
    bool empty() const { return FItems.empty(); }

    const_iterator find(const std::string& Name) const {
        for (auto it = FItems.begin(); it != FItems.end(); ++it)
            if (it->first == Name) return it;
        return FItems.end();
    }
    iterator find(const std::string& Name) {
        for (auto it = FItems.begin(); it != FItems.end(); ++it)
            if (it->first == Name) return it;
        return FItems.end();
    }
    size_t count(const std::string& Name) const { return find(Name) == end() ? 0 : 1; }
    // Throws std::out_of_range when there is no attribute of that name.
    const std::string& at(const std::string& Name) const;
    std::string& operator[](const std::string& Name);
    // Adds the attribute unless one of that name exists; second tells whether it was added.
    std::pair<iterator, bool> emplace(const std::string& Name, const std::string& Value);

private:
    std::vector<value_type> FItems;
};

class TXMLElement : public TXMLNode {
public:
    // Accepts only ntNode; raises "Wrong NodeType: %d" otherwise.
    TXMLElement(std::string AName, TXMLNodeType ANodeType);

    TXMLAttributes Attributes;
    TXMLNodeList Nodes;

    // The value of an attribute, or null when the element has none of that name.
    const std::string* Attribute(const std::string& Name) const {
        auto it = Attributes.find(Name);
        return it == Attributes.end() ? nullptr : &it->second;
    }
};

class TXMLDocument {
public:
    TXMLDocument() = default;
    virtual ~TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    TXMLNodeList FullDocument;
    // id attribute value -> elements carrying it, in closing order (not owned).
    std::unordered_map<std::string, std::vector<TXMLElement*>> ElementsById;
    TXMLElement* Root = nullptr;

    void Clear();

    virtual void* NewElement(const std::string& Name, TXMLElementMonoParserOptions& Options, void* Root);
    virtual void NewAttribute(const std::string& Name, const std::string& Value, void* Element);
    virtual void CloseElement(void* Element);
    virtual void NewComment(const std::string& Text, void* Element);
    virtual void NewText(const std::string& Text, void* Element);
    virtual void NewCData(const std::string& Text, void* Element);
    virtual void NewProcessingInstruction(const std::string& Name, const std::string& Value);
    // Binds the reader's seven handlers to this document; leaves its flags alone.
    virtual void InitReader(TXMLMonoReader& Reader);

protected:
    void AppendNode(std::unique_ptr<TXMLNode> Node, void* Element);
};

} // namespace selvaro
