/*
 * Feeds short XML texts to the readers and the document model and compares the outcome with fixed
 * results. TRecorder turns the events of a mono reader into lines of text, so a whole parse is
 * checked as one list; the document tests let TXMLDocument hook itself to a reader through
 * InitReader before parsing and then look at the tree. Loading from a stream or file starts from
 * bytes and handles encoding and declaration, while ParseString goes straight to the markup.
 * Malformed input has two outcomes that the tests keep apart: some faults end the parse quietly
 * after the events so far, others raise an exception.
 */
#include "gamedata/FastXML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace selvaro;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Encodes ASCII/Latin-1 text as UTF-16 with the given byte order.
std::vector<uint8_t> UTF16(const std::u16string& s, bool bigEndian) {
    // No byte order mark is written; tests that want one put it in front themselves. U+00E9
    // becomes E9 00 in little-endian order and 00 E9 in big-endian order.
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        uint8_t lo = static_cast<uint8_t>(c & 0xFF), hi = static_cast<uint8_t>(c >> 8);
        if (bigEndian) { out.push_back(hi); out.push_back(lo); }
        else { out.push_back(lo); out.push_back(hi); }
    }
    return out;
}

// A stream that hands out at most a few bytes per read, to exercise chunk carry-over.
class TTrickleStream : public TMemoryStream {
public:
    TTrickleStream(std::vector<uint8_t> d, int32_t step) : TMemoryStream(std::move(d)), FStep(step) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        // A larger request is cut to FStep bytes, so the reader gets short counts long before the
        // data ends and must not take them for the end.
        return TMemoryStream::Read(Buffer, std::min(Count, FStep));
    }
private:
    int32_t FStep;
};

// Records every event of a mono reader as one line of text.
struct TRecorder {
    // The handlers for text, comments and processing instructions are set below, but their parser
    // options are left alone, so a test that wants those events must switch them on itself.
    TXMLMonoReader Reader;
    std::vector<std::string> Log;
    // Owns the strings whose addresses serve as element handles. Each is allocated separately
    // because the vector moves its entries as it grows, which must not change a handle the reader
    // still holds. Nothing is removed when an element closes.
    std::vector<std::unique_ptr<std::string>> Names;

    // The handlers capture this, so a recorder has to stay where it was built for as long as its
    // reader is used.
    TRecorder() {
        Reader.DefaultParserOptions.ParseAttrib = true;
        Reader.DefaultParserOptions.ParseInnerElements = true;
        // The root argument is the parent's handle, null at the top level: for <a><b/></a> the log
        // gets "<a" and then "<b in a". The pointer returned here comes back as the handle in the
        // attribute and close events and as root for the children.
        Reader.OnNewElement = [this](const std::string& n, TXMLElementMonoParserOptions&, void* root) {
            Log.push_back("<" + n + (root ? " in " + *static_cast<std::string*>(root) : ""));
            Names.push_back(std::make_unique<std::string>(n));
            return static_cast<void*>(Names.back().get());
        };
        Reader.OnNewAttribute = [this](const std::string& n, const std::string& v, void* e) {
            Log.push_back("@" + *static_cast<std::string*>(e) + "." + n + "=" + v);
        };
        Reader.OnCloseElement = [this](void* e) { Log.push_back("/" + *static_cast<std::string*>(e)); };
        Reader.OnNewText = [this](const std::string& t, void*) { Log.push_back("T[" + t + "]"); };
        Reader.OnNewComment = [this](const std::string& t, void*) { Log.push_back("C[" + t + "]"); };
        // This event carries no element handle, so its line cannot say where the instruction
        // stood.
        Reader.OnNewProcessingInstructions = [this](const std::string& n, const std::string& v) {
            Log.push_back("PI " + n + "[" + v + "]");
        };
    }
    // The log is not cleared first, so a second load on the same recorder appends to it. If the
    // reader raises, nothing is returned, but Log still holds the events up to that point.
    std::vector<std::string> Load(const std::vector<uint8_t>& data) {
        TMemoryStream s(data);
        Reader.LoadFromStream(&s, false);
        return Log;
    }
    std::vector<std::string> Parse(const std::string& text) {
        Reader.ParseString(text);
        return Log;
    }
};

using Lines = std::vector<std::string>;

} // namespace

TEST(FastXML, DocumentModelBuildsTreeAndIdIndex) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Catalog>\n"
        "  <CUnit id=\"Hero\" default=\"1\"><Flags index=\"A\" value=\"1\"/></CUnit>\n"
        "  <!-- comment -->\n"
        "  <CUnit id=\"Hero\"><Inner id=\"X\"/></CUnit>\n"
        "  <CEffect id=\"Dmg\">text</CEffect>\n"
        "</Catalog>\n";
    TXMLMonoReader reader;
    TXMLDocument doc;
    // The tree is built from the reader's events while it parses, so the document has to be
    // attached before the load.
    doc.InitReader(reader);
    reader.DefaultParserOptions.ParseAttrib = true;
    reader.DefaultParserOptions.ParseInnerElements = true;
    TMemoryStream s(Bytes(xml));
    reader.LoadFromStream(&s, false);

    ASSERT_NE(doc.Root, nullptr);
    EXPECT_EQ(doc.Root->Value, "Catalog");
    ASSERT_EQ(doc.FullDocument.size(), 1u);
    // Text and comments are off: only the three elements are children.
    ASSERT_EQ(doc.Root->Nodes.size(), 3u);
    // Nodes holds the common base type; the cast to TXMLElement is right just for nodes of type
    // ntNode, and text and comment nodes must not be cast this way.
    auto* first = static_cast<TXMLElement*>(doc.Root->Nodes[0].get());
    EXPECT_EQ(first->NodeType, ntNode);
    EXPECT_EQ(first->Attributes.at("default"), "1");
    ASSERT_EQ(first->Nodes.size(), 1u);
    EXPECT_EQ(static_cast<TXMLElement*>(first->Nodes[0].get())->Attributes.at("index"), "A");
    EXPECT_TRUE(static_cast<TXMLElement*>(doc.Root->Nodes[2].get())->Nodes.empty());

    // Both elements with id "Hero" are listed, in closing order; nested ids are indexed too.
    ASSERT_EQ(doc.ElementsById["Hero"].size(), 2u);
    // The index holds plain pointers to nodes that the tree owns, so an entry compares equal to
    // the child itself.
    EXPECT_EQ(doc.ElementsById["Hero"][0], first);
    EXPECT_EQ(doc.ElementsById["Hero"][1], doc.Root->Nodes[1].get());
    EXPECT_EQ(doc.ElementsById.count("X"), 1u);
    EXPECT_EQ(doc.ElementsById.count("Dmg"), 1u);

    // Pointers taken from the tree, such as first, must not be used after this call.
    doc.Clear();
    EXPECT_EQ(doc.Root, nullptr);
    EXPECT_TRUE(doc.FullDocument.empty());
    EXPECT_TRUE(doc.ElementsById.empty());
}

TEST(FastXML, DocumentModelKeepsTextAndCommentsWhenAskedFor) {
    TXMLMonoReader reader;
    TXMLDocument doc;
    doc.InitReader(reader);
    reader.DefaultParserOptions.ParseInnerElements = true;
    reader.DefaultParserOptions.ParseText = true;
    reader.DefaultParserOptions.ParseComments = true;
    // The leading comment stands beside the root, so FullDocument gets two nodes. Inside <a>, the
    // blanks before "hello" are dropped and the one after it stays, which gives the value "hello
    // ".
    reader.ParseString("<!--top--><a>  hello <b/><!--in--></a>");
    ASSERT_EQ(doc.FullDocument.size(), 2u);
    EXPECT_EQ(doc.FullDocument[0]->NodeType, ntComment);
    EXPECT_EQ(doc.FullDocument[0]->Value, "top");
    ASSERT_EQ(doc.Root->Nodes.size(), 3u);
    EXPECT_EQ(doc.Root->Nodes[0]->NodeType, ntText);
    EXPECT_EQ(doc.Root->Nodes[0]->Value, "hello ");
    EXPECT_EQ(doc.Root->Nodes[1]->Value, "b");
    EXPECT_EQ(doc.Root->Nodes[2]->Value, "in");
}

TEST(FastXML, DuplicateAttributeInDocumentRaises) {
    TXMLMonoReader reader;
    TXMLDocument doc;
    doc.InitReader(reader);
    reader.DefaultParserOptions.ParseAttrib = true;
    reader.DefaultParserOptions.ParseInnerElements = true;
    // The second x raises in the middle of the parse, and the first value is the one that remains.
    EXPECT_THROW(reader.ParseString("<a x=\"1\" x=\"2\"/>"), EXMLReaderError);
    // The tree built so far stays.
    ASSERT_NE(doc.Root, nullptr);
    EXPECT_EQ(doc.Root->Attributes.at("x"), "1");
}

TEST(FastXML, ElementAcceptsOnlyNodeType) {
    EXPECT_NO_THROW(TXMLElement("a", ntNode));
    try {
        TXMLElement e("a", ntComment);
        FAIL() << "no exception";
    } catch (const EXMLReaderError& e) {
        // The message ends in the numeric value of the node type, so renumbering the enumeration
        // changes this text.
        EXPECT_STREQ(e.what(), "Wrong NodeType: 4");
    }
}

TEST(FastXML, EncodingIsChosenFromLeadingBytes) {
    const std::u16string doc16 = u"<a v=\"\u00e9\"/>";
    const std::string doc8 = "<a v=\"\xC3\xA9\"/>";
    // Without a mark the first bytes have to tell the encodings apart: "<a" is 3C 00 61 00 in
    // little-endian UTF-16, 00 3C 00 61 in big-endian and 3C 61 in UTF-8.
    std::vector<uint8_t> le = UTF16(doc16, false), be = UTF16(doc16, true);
    std::vector<uint8_t> leBom{0xFF, 0xFE}, beBom{0xFE, 0xFF}, u8Bom{0xEF, 0xBB, 0xBF};
    leBom.insert(leBom.end(), le.begin(), le.end());
    beBom.insert(beBom.end(), be.begin(), be.end());
    u8Bom.insert(u8Bom.end(), doc8.begin(), doc8.end());
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
    } cases[] = {
        {"utf-8 without mark", Bytes(doc8)}, {"utf-8 with mark", u8Bom},
        {"utf-16le with mark", leBom},       {"utf-16be with mark", beBom},
        {"utf-16le without mark", le},       {"utf-16be without mark", be},
    };
    for (const auto& c : cases) {
        TRecorder r;
        // Handlers receive UTF-8 whatever the input was, so all six cases share one expected log.
        EXPECT_EQ(r.Load(c.Data), (Lines{"<a", "@a.v=\xC3\xA9", "/a"})) << c.Name;
    }
}

TEST(FastXML, DeclarationEncodingReplacesTheDetectedOne) {
    // A UTF-8 mark, but the declaration says us-ascii: the two bytes of "é" become "??".
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"us-ascii\"?><a v=\"\xC3\xA9\"/>";
    TRecorder r;
    EXPECT_EQ(r.Load(Bytes(text)), (Lines{"<a", "@a.v=??", "/a"}));
    EXPECT_STREQ(XMLEncodingName(r.Reader.Encoding()), "us-ascii");
}

TEST(FastXML, DeclarationForms) {
    // Version and Standalone are compared just for declarations that are accepted. An empty Head
    // shows the defaults, "1.0" and not standalone.
    struct Case {
        std::string Head;
        bool Events;
        std::string Version;
        bool Standalone;
    } cases[] = {
        {"", true, "1.0", false},
        {"<?xml version=\"1.0\"?>", true, "1.0", false},
        {"<?XML version='1.10' standalone='yes' ?>", true, "1.10", true},
        {"<?xml version = \"1.0\"  encoding = \"UTF-8\" standalone=\"no\"?>", true, "1.0", false},
        {"<?xml version=\"1.0'?>", false, "", false},                      // mixed quotes
        {"<?xml version=\"1.0\" encoding=\"klingon-8\"?>", false, "", false},  // unknown encoding
        {"<?xml version=\"1.0\" standalone=\"maybe\"?>", false, "", false},
        {"<?xml encoding=\"utf-8\"?>", false, "", false},                   // no version
        {"<?xml version=\"1.0\"", false, "", false},                        // unterminated
    };
    for (const auto& c : cases) {
        TRecorder r;
        Lines log = r.Load(Bytes(c.Head + "<root/>"));
        if (c.Events) {
            EXPECT_EQ(log, (Lines{"<root", "/root"})) << c.Head;
            EXPECT_EQ(r.Reader.XMLVersion(), c.Version) << c.Head;
            EXPECT_EQ(r.Reader.IsStandalone(), c.Standalone) << c.Head;
        } else {
            // A rejected declaration ends the load without an exception and before the root
            // element, so the log stays empty although <root/> follows.
            EXPECT_TRUE(log.empty()) << c.Head;
        }
    }
}

TEST(FastXML, ParseStringTreatsDeclarationAsProcessingInstruction) {
    TRecorder r;
    r.Reader.DefaultParserOptions.ParseProcessingInstructions = true;
    // The target name and the rest are split at the blank, which belongs to neither part.
    EXPECT_EQ(r.Parse("<?xml version=\"1.0\"?><a/>"), (Lines{"PI xml[version=\"1.0\"]", "<a", "/a"}));
}

TEST(FastXML, CharacterAcrossChunkBoundaryIsDecodedWhole) {
    // "é" occupies bytes 4095 and 4096: the first chunk ends inside it.
    std::string text = "<a v=\"";
    // The opening <a v=" takes 6 bytes, so 4095 - 6 = 4089 fillers occupy bytes 6 to 4094 and the
    // next byte lands at index 4095.
    text += std::string(4095 - text.size(), 'x');
    text += "\xC3\xA9\"/>";
    // Checks the setup itself. The cast is needed because plain char may be signed, and 0xC3 would
    // then compare as a negative number.
    ASSERT_EQ(static_cast<unsigned char>(text[4095]), 0xC3);
    TRecorder r;
    Lines log = r.Load(Bytes(text));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "@a.v=" + std::string(4089, 'x') + "\xC3\xA9");
}

TEST(FastXML, SmallReadsGiveTheSameEventsAsOneString) {
    // Long names, values, texts and comments span many chunk and read boundaries.
    std::string text = "<root>";
    // The lengths repeat after 40, 97 and 53 rounds, which share no common factor, so the
    // boundaries keep falling in different places. The value of k is the three-byte euro sign, so
    // reads also split single characters.
    for (int i = 0; i < 300; ++i) {
        text += "<Element" + std::string(i % 40, 'N') + " id=\"" + std::to_string(i) + std::string(i % 97, 'v') +
                "\" k='\xE2\x82\xAC'>text " + std::to_string(i) + "<!--" + std::string(i % 53, 'c') + "-->";
        text += "</Element" + std::string(i % 40, 'N') + ">\n";
    }
    text += "</root>";
    ASSERT_GT(text.size(), 3 * 4096u);

    auto run = [&](TRecorder& r) {
        r.Reader.DefaultParserOptions.ParseText = true;
        r.Reader.DefaultParserOptions.ParseComments = true;
    };
    TRecorder whole, trickle;
    run(whole);
    run(trickle);
    Lines expected = whole.Parse(text);
    // Each round logs six lines: open, two attributes, text, comment and close. With the root's
    // open and close that makes 1 + 300 * 6 + 1 = 1802. The line break after each end tag is blank
    // and adds nothing, while an empty comment still counts.
    ASSERT_EQ(expected.size(), 1u + 300 * 6 + 1);
    TTrickleStream s(Bytes(text), 7);
    trickle.Reader.LoadFromStream(&s, false);
    EXPECT_EQ(trickle.Log, expected);
}

TEST(FastXML, MarkupEventsAndSkipSpaceText) {
    // The cases that end the parse raise nothing: the log just stops. In the "lt in value" case
    // neither the attribute x, nor the closing of b and a, nor the later <c/> is reported.
    struct Case {
        const char* Name;
        std::string Text;
        Lines Expected;
    } cases[] = {
        {"text keeps trailing blanks", "<a>   word   </a>", {"<a", "T[word   ]", "/a"}},
        {"blank content is not text", "<a>    </a>", {"<a", "/a"}},
        {"attributes with both quotes", "<a x='1' y = \"2\" ></a>", {"<a", "@a.x=1", "@a.y=2", "/a"}},
        {"entity kept as is", "<a x=\"&amp;&#65;\"/>", {"<a", "@a.x=&amp;&#65;", "/a"}},
        {"lt in value ends the parse", "<a><b x=\"1<2\"/></a><c/>", {"<a", "<b in a"}},
        {"nesting passes handles", "<a><b><c/></b></a>", {"<a", "<b in a", "<c in b", "/c", "/b", "/a"}},
        {"comment", "<a><!-- hi -- there --></a>", {"<a", "C[ hi -- there ]", "/a"}},
        {"unterminated comment reports the rest", "<a><!-- open", {"<a", "C[ open]"}},
        {"processing instruction", "<a><?target  some data ?></a>", {"<a", "PI target[some data ]", "/a"}},
        {"cdata skipped without handler", "<a><![CDATA[<b/>]]></a>", {"<a", "/a"}},
        {"missing equals ends the parse", "<a x/><b/>", {"<a"}},
        {"unknown bang markup ends the parse", "<a><!FOO></a>", {"<a"}},
        {"open elements are not closed", "<a><b>", {"<a", "<b in a"}},
        {"non-ASCII names", "<\xC3\xA9l\xC3\xA9ment/>", {"<\xC3\xA9l\xC3\xA9ment", "/\xC3\xA9l\xC3\xA9ment"}},
        {"prefixed names kept whole", "<x:a x:b=\"1\"/>", {"<x:a", "@x:a.x:b=1", "/x:a"}},
    };
    for (const auto& c : cases) {
        TRecorder r;
        r.Reader.DefaultParserOptions.ParseText = true;
        r.Reader.DefaultParserOptions.ParseComments = true;
        // Text and processing instructions cannot be asked for together, as HardErrors shows, so
        // this case gives up text. The name is compared as a std::string because == on two char
        // pointers would compare addresses.
        if (std::string(c.Name) == "processing instruction") {
            r.Reader.DefaultParserOptions.ParseText = false;
            r.Reader.DefaultParserOptions.ParseProcessingInstructions = true;
        }
        EXPECT_EQ(r.Parse(c.Text), c.Expected) << c.Name;
    }
}

TEST(FastXML, WithoutSkipSpaceTextBlanksAreText) {
    TRecorder r;
    r.Reader.DefaultParserOptions.ParseText = true;
    r.Reader.DefaultParserOptions.SkipSpaceText = false;
    // With the option off, the blank before <b/> is an event of its own and " x " keeps both
    // blanks. With it on, the first would vanish and the second would arrive as "x ".
    EXPECT_EQ(r.Parse("<a> <b/> x </a>"), (Lines{"<a", "T[ ]", "<b in a", "/b", "T[ x ]", "/a"}));
}

TEST(FastXML, HardErrors) {
    struct Case {
        const char* Name;
        std::string Text;
        // CData switches on ParseCData. TextAndPI switches on text and processing instructions at
        // once, since it is the combination that raises.
        bool CData, TextAndPI;
        std::string Message;
    } cases[] = {
        {"mismatched end tag", "<a><b></a></b>", false, false, "Error Message"},
        {"end tag at top level", "</a>", false, false, "Error Message"},
        {"doctype", "<!DOCTYPE html><a/>", false, false, "Error Message"},
        {"cdata with handler", "<a><![CDATA[x]]></a>", true, false, "CDATA"},
        {"text with text and PI handlers", "<a>x</a>", false, true, "ParseText"},
    };
    for (const auto& c : cases) {
        TRecorder r;
        r.Reader.DefaultParserOptions.ParseCData = c.CData;
        r.Reader.DefaultParserOptions.ParseText = c.TextAndPI;
        r.Reader.DefaultParserOptions.ParseProcessingInstructions = c.TextAndPI;
        try {
            r.Parse(c.Text);
            ADD_FAILURE() << c.Name << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.Message) << c.Name;
            // Both kinds of error are caught as Exception, so the cast tells an unsupported
            // feature from malformed input. Exactly the "CDATA" and "ParseText" messages belong to
            // ENotImplemented.
            bool notImpl = dynamic_cast<const ENotImplemented*>(&e) != nullptr;
            EXPECT_EQ(notImpl, c.Message == "CDATA" || c.Message == "ParseText") << c.Name;
        }
    }
}

TEST(FastXML, InvalidBytesRaiseWrongStringEncoding) {
    // The byte FF occurs nowhere in valid UTF-8. The text goes in through Load so that it passes
    // through the decoding of the stream.
    std::string text = "<a v=\"x\xFF\"/>";
    TRecorder r;
    try {
        r.Load(Bytes(text));
        FAIL() << "no exception";
    } catch (const EXMLReaderError& e) {
        EXPECT_STREQ(e.what(), "Wrong string encoding");
    }
}

TEST(FastXML, ElementWithoutHandlerRaises) {
    TXMLMonoReader reader;
    reader.DefaultParserOptions.ParseInnerElements = true;
    // Asking for elements without setting OnNewElement is an error, raised once an element turns
    // up.
    EXPECT_THROW(reader.ParseString("<a/>"), EXMLReaderError);
    // Without ParseInnerElements the document yields nothing and raises nothing.
    TXMLMonoReader quiet;
    EXPECT_NO_THROW(quiet.ParseString("<a/>"));
}

TEST(FastXML, HandlerCanSkipAnElementsContent) {
    TRecorder r;
    r.Reader.DefaultParserOptions.ParseText = true;
    // Keeps a copy of the recorder's own handler, because the assignment below replaces it; the
    // wrapper still calls it to log the element and make its handle.
    auto inner = r.Reader.OnNewElement;
    r.Reader.OnNewElement = [&](const std::string& n, TXMLElementMonoParserOptions& o, void* root) {
        void* h = inner(n, o, root);
        if (n == "skip") {
            // The options are read after the handler returns, so changing them here already
            // suppresses the element's own attributes. They belong to this element alone: its
            // sibling c still reports z and its text.
            o.ParseInnerElements = false;
            o.ParseAttrib = false;
            o.ParseText = false;
        }
        return h;
    };
    EXPECT_EQ(r.Parse("<a><skip x=\"1\"><b y=\"2\">t</b><skip/></skip><c z=\"3\">u</c></a>"),
              (Lines{"<a", "<skip in a", "<c in a", "@c.z=3", "T[u]", "/c", "/a"}));
}

TEST(FastXML, RawReaderCallbacksAndHandles) {
    // The callback reader: per-element options, close-child events, handles.
    TXMLReader reader;
    Lines log;
    // Numbers the handles in order of creation, which makes them a1, leaf2 and b3 and shows in the
    // log which handle an event carried.
    int counter = 0;
    std::vector<std::unique_ptr<std::string>> store;
    auto handle = [&](const std::string& n) {
        store.push_back(std::make_unique<std::string>(n + std::to_string(++counter)));
        return static_cast<void*>(store.back().get());
    };
    auto name = [](void* h) { return h ? *static_cast<std::string*>(h) : std::string("null"); };
    TXMLElementParserOptions top;
    top.SkipSpaceText = true;
    // The type is spelled out because the lambda hands itself on to child elements, which an auto
    // variable cannot do in its own initializer. It is captured by reference and so must outlive
    // the parse.
    std::function<void*(const std::string&, TXMLElementParserOptions*, void*)> onElement =
        [&](const std::string& n, TXMLElementParserOptions* o, void* root) -> void* {
        void* h = handle(n);
        // The " skip" suffix shows that SkipSpaceText, set on the top options alone, reaches the
        // options of each nested element.
        log.push_back("new " + name(h) + " in " + name(root) + (o->SkipSpaceText ? " skip" : ""));
        // An element's own close event comes before its parent's child event: "close b3", then
        // "child b3". For a1 no child event follows, as the top options have no such handler.
        o->OnCloseElement = [&](void* e) { log.push_back("close " + name(e)); };
        o->OnCloseChildElement = [&](void* e) { log.push_back("child " + name(e)); };
        if (n != "leaf") o->OnNewInnerElement = onElement;
        return h;
    };
    top.OnNewInnerElement = onElement;
    reader.ParseString("<a><leaf><x/></leaf><b/></a>", top);
    // x is parsed without callbacks (leaf creates no handles), so leaf hears of a null child;
    // leaf's own close event still carries leaf's handle.
    EXPECT_EQ(log, (Lines{"new a1 in null skip", "new leaf2 in a1 skip", "child null", "close leaf2", "child leaf2",
                          "new b3 in a1 skip", "close b3", "child b3", "close a1"}));

    // Without an element callback at the top level the document yields nothing.
    log.clear();
    TXMLElementParserOptions none;
    none.OnNewAttribute = [&](const std::string&, const std::string&, void*) { log.push_back("attr"); };
    // The attribute handler stays silent too, since no element was created at the top level for
    // the attribute to belong to.
    reader.ParseString("<a x=\"1\"/>", none);
    EXPECT_TRUE(log.empty());
}

TEST(FastXML, LoadFromFileReadsAFile) {
    std::string path = std::string(SELVARO_BINARY_DIR) + "/fastxml_test_file.xml";
    {
        // Binary mode keeps the \r\n below as written; text mode on Windows would turn its \n into
        // a second \r\n.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Includes><Catalog path=\"a.xml\"/></Includes>", f);
        std::fclose(f);
    }
    TRecorder r;
    r.Reader.LoadFromFile(path);
    EXPECT_EQ(r.Log, (Lines{"<Includes", "<Catalog in Includes", "@Catalog.path=a.xml", "/Catalog", "/Includes"}));
    std::remove(path.c_str());
    // The file has just been removed, so the same call that worked above must now fail on opening.
    EXPECT_THROW(r.Reader.LoadFromFile(path), EFOpenError);
}
