// Comments and processing instructions kept as nodes (ParseOptions::comments
// and ParseOptions::processing_instructions), in both readings.
#include <gtest/gtest.h>

#include <string>

#include "core/parser.h"
#include "core/text.h"
#include "tree_dump.h"

namespace larkspin {
namespace {

using testing::dump;

enum Keep { None = 0, Comments = 1, Instructions = 2, Both = 3 };

struct Kept {
    Kept(std::string xml, bool decode, Keep keep) : source(std::move(xml)) {
        ParseOptions options;
        options.decode = decode;
        options.comments = (keep & Comments) != 0;
        options.processing_instructions = (keep & Instructions) != 0;
        parse_document(doc, source.data(), source.size(), options);
    }
    std::string source;
    XmlDocument doc;
};

struct KeepCase {
    const char* name;
    std::string xml;
    Keep keep;
    std::string tree;     // the default reading's, as tree_dump.h writes it
    std::string decoded;  // the decoding reading's
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeptMarkup : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeptMarkup, MakesNodesInDocumentOrder) {
    const KeepCase& c = GetParam();
    EXPECT_EQ(dump(Kept(c.xml, false, c.keep).doc), c.tree) << "default reading of " << c.xml;
    EXPECT_EQ(dump(Kept(c.xml, true, c.keep).doc), c.decoded) << "decoding reading of " << c.xml;
}

const std::string kMixed = "<a>x<!--c-->y<?pi d?>z</a>";

INSTANTIATE_TEST_SUITE_P(
    Rules, KeptMarkup,
    ::testing::Values(
        // Off, nothing is made: the default reading still ends a text at any
        // markup, the decoding one only at tags.
        KeepCase{"Off", kMixed, None, "a(\"x\",\"y\",\"z\")", "a(\"xyz\")"},
        // A kept node parts the text around it in both readings; the markup
        // not kept joins text in the decoding reading as before.
        KeepCase{"CommentsOnly", kMixed, Comments, "a(\"x\",<!--c-->,\"y\",\"z\")", "a(\"x\",<!--c-->,\"yz\")"},
        KeepCase{"InstructionsOnly", kMixed, Instructions, "a(\"x\",\"y\",<?pi d?>,\"z\")",
                 "a(\"xy\",<?pi d?>,\"z\")"},
        KeepCase{"BothKept", kMixed, Both, "a(\"x\",<!--c-->,\"y\",<?pi d?>,\"z\")",
                 "a(\"x\",<!--c-->,\"y\",<?pi d?>,\"z\")"},
        KeepCase{"TopLevel", "<!--a--><r/><?p?>", Both, "<!--a-->,r,<?p?>", "<!--a-->,r,<?p?>"},
        KeepCase{"CDataJoinsOnlyUpToAComment", "<r>a<![CDATA[b]]><!--c--><![CDATA[d]]>e</r>", Comments,
                 "r(\"a\",<!--c-->,\"e\")", "r(\"ab\",<!--c-->,\"de\")"},
        KeepCase{"EmptyComment", "<r><!----></r>", Comments, "r(<!---->)", "r(<!---->)"},
        // The dashes that open a comment cannot close it.
        KeepCase{"CommentOpeningDashes", "<!-->x-->y", Comments, "<!-->x-->,\"y\"", "<!-->x-->,\"y\""},
        KeepCase{"CommentEndingInADash", "<r><!--a---></r>", Comments, "r(<!--a--->)", "r(<!--a--->)"},
        KeepCase{"MarkupInsideAComment", "<r><!--<b>&amp;</b>--></r>", Comments, "r(<!--<b>&amp;</b>-->)",
                 "r(<!--<b>&amp;</b>-->)"},
        KeepCase{"UnterminatedComment", "<a>x<!-- y</a>", Comments, "a(\"x\")", "a(\"x\")"},
        KeepCase{"UnterminatedInstruction", "<a>x<?pi y</a>", Instructions, "a(\"x\")", "a(\"x\")"},
        // The white space after the target goes; the data's own stays.
        KeepCase{"InstructionData", "<r><?t \t\n d  e ?></r>", Instructions, "r(<?t d  e ?>)", "r(<?t d  e ?>)"},
        KeepCase{"InstructionWithoutData", "<r><?t?><?u ?></r>", Instructions, "r(<?t?>,<?u?>)", "r(<?t?>,<?u?>)"},
        KeepCase{"DataRightAfterTheTarget", "<r><?t/x?></r>", Instructions, "r(<?t /x?>)", "r(<?t /x?>)"},
        KeepCase{"TargetNamesLikeTags", "<r><?p:x-1.\xC3\xA9 d?></r>", Instructions, "r(<?p:x-1.\xC3\xA9 d?>)",
                 "r(<?p:x-1.\xC3\xA9 d?>)"},
        KeepCase{"NoTarget", "<r><? x?><?" "?><?1a?></r>", Instructions, "r", "r"},
        // Declarations are no instructions; a longer target starting so is one.
        KeepCase{"XmlDeclaration", "<?xml version=\"1.0\"?><r><?XmL x?><?xml-stylesheet href='s'?></r>",
                 Instructions, "r(<?xml-stylesheet href='s'?>)", "r(<?xml-stylesheet href='s'?>)"},
        // The internal subset's comments and instructions belong to the
        // declaration, which makes no node.
        KeepCase{"InsideTheDoctype", "<!DOCTYPE r [<!--c--><?p x?><!ENTITY e 'v'>]><r/>", Both, "r", "r"},
        // Decoding reads line ends in them as in text.
        KeepCase{"LineEnds", "<r><!--a\r\nb\rc--><?t x\r\ny?></r>", Both, "r(<!--a\r\nb\rc-->,<?t x\r\ny?>)",
                 "r(<!--a\nb\nc-->,<?t x\ny?>)"},
        // From an entity: its line ends were read when it was declared, so a
        // carriage return written as a reference stays one.
        KeepCase{"FromAnEntity", "<!DOCTYPE r [<!ENTITY e 'x<!--c&#13;--><?t d?>y'>]><r>a&e;b</r>", Both,
                 "r(\"a&e;b\")", "r(\"ax\",<!--c\r-->,<?t d?>,\"yb\")"}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

TEST(KeptMarkup, TextsReadInPlaceWhereTheyLie) {
    const std::string xml = "<r>t<!--note--><?go now?></r>";
    for (const bool decode : {false, true}) {
        const Kept k(xml, decode, Both);
        const XmlDocument& d = k.doc;
        ASSERT_EQ(d.node_count, 6u) << decode;
        const XmlNode& comment = d.node(4);
        EXPECT_EQ(comment.node_kind, CommentNode);
        EXPECT_EQ(comment.node_flags, 0);
        EXPECT_EQ(comment.text_off, 8u);
        EXPECT_EQ(comment.name_len, 0u);
        const XmlNode& instruction = d.node(5);
        EXPECT_EQ(instruction.node_kind, ProcessingInstructionNode);
        EXPECT_EQ(node_name(instruction).data(), k.source.data() + 17);
        EXPECT_EQ(text_view(d, instruction).data(), k.source.data() + 20);
        EXPECT_TRUE(d.side_buffer.empty());
        // The text content of an element leaves them out.
        EXPECT_EQ(text_content(d, d.root_element), "t");
    }
}

TEST(KeptMarkup, LongTextsKeepEveryByte) {
    const std::string body(70000, 'c');
    const std::string crlf_body = body + "\r\n" + body;
    const std::string xml = "<r><!--" + body + "--><?t " + crlf_body + "?><!--" + crlf_body + "--></r>";
    const Kept raw(xml, false, Both);
    EXPECT_EQ(text_view(raw.doc, raw.doc.node(3)), body);
    EXPECT_EQ(text_view(raw.doc, raw.doc.node(4)), crlf_body);
    EXPECT_EQ(text_view(raw.doc, raw.doc.node(5)), crlf_body);
    const Kept decoded(xml, true, Both);
    EXPECT_EQ(text_view(decoded.doc, decoded.doc.node(3)), body);
    EXPECT_EQ(text_view(decoded.doc, decoded.doc.node(4)), body + "\n" + body);
    EXPECT_EQ(text_view(decoded.doc, decoded.doc.node(5)), body + "\n" + body);
}

}  // namespace
}  // namespace larkspin
