// The internal subset's general entities in the decoding reading: how the
// document type declaration is read (doctype.h), what a reference expands to
// in text and in attribute values, and the bounds on expansion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/doctype.h"
#include "core/parser.h"
#include "core/records.h"
#include "tree_dump.h"

namespace larkspin {
namespace {

using testing::dump;

std::string decoded_tree(const std::string& xml) {
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size(), ParseOptions{true});
    return dump(doc);
}

struct EntityCase {
    const char* name;
    std::string xml;
    std::string tree;  // as tree_dump.h writes it
};

void PrintTo(const EntityCase& c, std::ostream* os) { *os << c.name; }

class Entities : public ::testing::TestWithParam<EntityCase> {};

TEST_P(Entities, ExpandAsAProcessorDoes) {
    const EntityCase& c = GetParam();
    EXPECT_EQ(decoded_tree(c.xml), c.tree) << "input: " << c.xml;
}

INSTANTIATE_TEST_SUITE_P(
    Decoding, Entities,
    ::testing::Values(
        EntityCase{"InText", "<!DOCTYPE r [<!ENTITY e \"E\">]><r>a&e;b</r>", "r(\"aEb\")"},
        EntityCase{"InValue", "<!DOCTYPE r [<!ENTITY e 'E'>]><r t='a&e;b'/>", "r[t=aEb]"},
        EntityCase{"Nested", "<!DOCTYPE r [<!ENTITY a \"[&b;&b;]\"><!ENTITY b \"B\">]><r t='&a;'>&a;</r>",
                   "r[t=[BB]](\"[BB]\")"},
        EntityCase{"Markup", "<!DOCTYPE r [<!ENTITY s '<s k=\"v\">x&amp;&#x41;</s>'>]><r>a&s;b&s;</r>",
                   "r(\"a\",s[k=v](\"x&A\"),\"b\",s[k=v](\"x&A\"))"},
        EntityCase{"MarkupSpanningEntities", "<!DOCTYPE r [<!ENTITY o '<o>&i;</o>'><!ENTITY i '<i/>t'>]><r>&o;</r>",
                   "r(o(i,\"t\"))"},
        // Character references are replaced when the entity is declared:
        // "&#60;" becomes markup, "&#38;#60;" a reference read where used.
        EntityCase{"CharacterReferenceMakesMarkup", "<!DOCTYPE r [<!ENTITY e \"&#60;b/>\">]><r>&e;</r>", "r(b)"},
        EntityCase{"DoubleEscaped", "<!DOCTYPE r [<!ENTITY e \"&#38;#60;&#38;amp;\">]><r>&e;</r>", "r(\"<&\")"},
        // Line ends are read when the entity is declared; a carriage return
        // from a reference stays in text and is a space in a value, as any
        // white space written in the replacement text.
        EntityCase{"LineEndsInValueLiteral", "<!DOCTYPE r [<!ENTITY e \"a\r\nb\">]><r>&e;</r>", "r(\"a\nb\")"},
        EntityCase{"CarriageReturnReferenceInText", "<!DOCTYPE r [<!ENTITY e \"a&#13;b\">]><r>&e;</r>",
                   "r(\"a\rb\")"},
        EntityCase{"WhiteSpaceOfReplacementInValue",
                   "<!DOCTYPE r [<!ENTITY e \"x&#10;y\tz&#13;&#10;w\">]><r t='&e;'/>", "r[t=x y z  w]"},
        EntityCase{"ReferenceInReplacementInValue", "<!DOCTYPE r [<!ENTITY e \"x&#38;#10;y\">]><r t='&e;'/>",
                   "r[t=x\ny]"},
        EntityCase{"QuotesInValue", "<!DOCTYPE r [<!ENTITY q 'say \"hi\"'>]><r t=\"&q;\"/>", "r[t=say \"hi\"]"},
        EntityCase{"UsedBeforeALaterDeclaration",
                   "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"late\">]><r>&a;</r>", "r(\"late\")"},
        EntityCase{"AfterTheSubsetInText", "<!DOCTYPE r [<!ENTITY e 'E'>]>\n&e;<r/>", "\"\nE\",r"},
        // What stays as written.
        EntityCase{"External", "<!DOCTYPE r [<!ENTITY e SYSTEM \"e.xml\">]><r>&e;</r>", "r(\"&e;\")"},
        EntityCase{"ExternalPublic", "<!DOCTYPE r [<!ENTITY e PUBLIC \"-//x\" \"e.xml\">]><r t='&e;'/>",
                   "r[t=&e;]"},
        EntityCase{"ExternalDeclaredFirstWins", "<!DOCTYPE r [<!ENTITY e SYSTEM 'e.xml'><!ENTITY e 'x'>]><r>&e;</r>",
                   "r(\"&e;\")"},
        EntityCase{"FirstDeclarationWins", "<!DOCTYPE r [<!ENTITY e '1'><!ENTITY e '2'>]><r>&e;</r>", "r(\"1\")"},
        EntityCase{"Undeclared", "<!DOCTYPE r [<!ENTITY e 'E'>]><r>&f; &e</r>", "r(\"&f; &e\")"},
        EntityCase{"ParameterEntityNotExpanded", "<!DOCTYPE r [<!ENTITY % p 'x'>%p;<!ENTITY b 'B'>]><r>&b;%p;</r>",
                   "r(\"&b;%p;\")"},
        EntityCase{"DeclarationsBeforeParameterReferenceRead",
                   "<!DOCTYPE r [<!ENTITY a 'A'>%p;<!ENTITY b 'B'>]><r>&a;&b;</r>", "r(\"A&b;\")"},
        EntityCase{"ParameterEntityDeclarationIsNoReference",
                   "<!DOCTYPE r [<!ENTITY % p 'x'><!ENTITY b 'B'>]><r>&b;</r>", "r(\"B\")"},
        EntityCase{"PredefinedRedeclared", "<!DOCTYPE r [<!ENTITY lt 'x'><!ENTITY amp '&#38;#38;'>]><r>&lt;&amp;</r>",
                   "r(\"<&\")"},
        EntityCase{"ExternalSubsetOnly", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&e;</r>", "r(\"&e;\")"},
        EntityCase{"DefaultReadingUntouchedByName", "<r>&e;</r>", "r(\"&e;\")"},
        // How the declaration is read: quotes, comments and processing
        // instructions hold ']' and '>' that end nothing.
        EntityCase{"BracketsInQuotes", "<!DOCTYPE r [<!ENTITY e \"]>\"><!ATTLIST r a CDATA ']>'>]><r>&e;</r>",
                   "r(\"]>\")"},
        EntityCase{"CommentedDeclaration", "<!DOCTYPE r [<!-- ]> <!ENTITY e 'no'> --><!ENTITY e 'yes'>]><r>&e;</r>",
                   "r(\"yes\")"},
        EntityCase{"ProcessingInstructionInSubset", "<!DOCTYPE r [<?p ]> ?><!ENTITY e 'E'>]><r>&e;</r>",
                   "r(\"E\")"},
        EntityCase{"ExternalIdHoldsBracket", "<!DOCTYPE r SYSTEM 'a[b' [<!ENTITY e 'E'>]><r>&e;</r>", "r(\"E\")"},
        EntityCase{"LowerCaseDoctype", "<!doctype r [<!ENTITY e 'E'>]><r>&e;</r>", "r(\"E\")"},
        EntityCase{"OnlyTheFirstDeclarationRead",
                   "<!DOCTYPE r [<!ENTITY e '1'>]><!DOCTYPE r [<!ENTITY f '2'>]><r>&e;&f;</r>", "r(\"1&f;\")"},
        EntityCase{"DeclarationAfterTheRootNotRead", "<r/><!DOCTYPE r [<!ENTITY e 'E'>]><s>&e;</s>",
                   "r,s(\"&e;\")"},
        EntityCase{"UnterminatedSubsetEndsParse", "<!DOCTYPE r [<!ENTITY e 'E'><r>&e;</r>", ""},
        // A replacement text's elements are its own: left open, they close
        // with it; its end tags close nothing outside it.
        EntityCase{"UnclosedElementInEntity", "<!DOCTYPE r [<!ENTITY e '<b>x'>]><r>&e;y</r>", "r(b(\"x\"),\"y\")"},
        EntityCase{"EndTagInEntity", "<!DOCTYPE r [<!ENTITY e 'x</r>y'>]><r>a&e;b<c/></r>", "r(\"axyb\",c)"},
        EntityCase{"EndTagInEntityClosesItsOwn", "<!DOCTYPE r [<!ENTITY e '<b>x</b>y</b>z'>]><r>&e;</r>",
                   "r(b(\"x\"),\"yz\")"},
        EntityCase{"MarkupInValueStaysText", "<!DOCTYPE r [<!ENTITY e '<b/>'>]><r t='&e;'/>", "r[t=<b/>]"},
        EntityCase{"EntityThenReferenceInOneText",
                   "<!DOCTYPE r [<!ENTITY e '<b/>'>]><r>x&amp;&e;y&lt;\r\n</r>", "r(\"x&\",b,\"y<\n\")"}),
    [](const ::testing::TestParamInfo<EntityCase>& info) { return std::string(info.param.name); });

// Names of elements read from a replacement text point into the table the
// document keeps, whatever happens to the input's own copy of them.
TEST(Entities, NodesFromReplacementTextsOutliveTheDeclaration) {
    std::string xml = "<!DOCTYPE r [<!ENTITY e '<inner a=\"v\">t</inner>'>]><r>&e;</r>";
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size(), ParseOptions{true});
    ASSERT_NE(doc.entities, nullptr);
    std::memset(xml.data(), 'x', xml.find("<r>"));  // the declaration's bytes
    EXPECT_EQ(dump(doc), "r(inner[a=v](\"t\"))");
    XmlDocument moved(std::move(doc));
    EXPECT_EQ(dump(moved), "r(inner[a=v](\"t\"))");
}

TEST(Entities, TableKeepsItsDeclarationToBeReadAgain) {
    const std::string declaration = "<!DOCTYPE r [<!ENTITY e 'E&#65;'>]>";
    const std::string xml = declaration + "<r/>";
    std::shared_ptr<const EntityTable> table;
    ASSERT_EQ(read_doctype(xml.data(), xml.size(), 0, &table), declaration.size());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->declaration(), declaration);
    ASSERT_NE(table->find("e"), nullptr);
    EXPECT_EQ(table->find("e")->replacement, "EA");
    EXPECT_EQ(table->find("lt"), nullptr);
    std::shared_ptr<const EntityTable> again;
    EXPECT_EQ(read_doctype(declaration.data(), declaration.size(), 0, &again), declaration.size());
    EXPECT_EQ(again->find("e")->replacement, "EA");
}

TEST(Entities, RecordsOfAStreamExpandItsEntities) {
    const std::string xml =
        "<!DOCTYPE list [<!ENTITY who '<name>Ann</name>'>]><list><item>&who;</item><item t='&who;'/></list>";
    RecordSplitter splitter("item");
    splitter.read_entities();
    std::memcpy(splitter.room(xml.size()), xml.data(), xml.size());
    splitter.added(xml.size());
    splitter.end();
    ASSERT_NE(splitter.entities(), nullptr);
    std::vector<std::string> trees;
    Record record;
    while (splitter.next(record)) {
        XmlDocument doc;
        parse_document(doc, record.bytes.data(), record.bytes.size(),
                       ParseOptions{true, record.depth, splitter.entities()});
        trees.push_back(dump(doc));
    }
    EXPECT_EQ(trees, (std::vector<std::string>{"item(name(\"Ann\"))", "item[t=<name>Ann</name>]"}));
}

// Every bound raises EntityExpansionError naming the entity, leaves the
// document empty, and is reached quickly: the work done before it is
// bounded by the allowance, not by what the entities would have made.
struct AttackCase {
    const char* name;
    std::string xml;
    std::string message_part;
};

void PrintTo(const AttackCase& c, std::ostream* os) { *os << c.name; }

std::string billion_laughs(bool in_value) {
    std::string xml = "<!DOCTYPE r [<!ENTITY l0 'ha'>";
    for (int level = 1; level <= 10; ++level) {
        xml += "<!ENTITY l" + std::to_string(level) + " '";
        for (int i = 0; i < 10; ++i) xml += "&l" + std::to_string(level - 1) + ";";
        xml += "'>";
    }
    return xml + (in_value ? "]><r t='&l10;'/>" : "]><r>&l10;</r>");
}

std::string quadratic_blowup() {
    std::string xml = "<!DOCTYPE r [<!ENTITY big '" + std::string(100 * 1024, 'x') + "'>]><r>";
    for (int i = 0; i < 100000; ++i) xml += "&big;";
    return xml + "</r>";
}

std::string nested_chain(int levels) {
    std::string xml = "<!DOCTYPE r [";
    for (int i = 0; i < levels; ++i) {
        xml += "<!ENTITY e" + std::to_string(i) + " '" + (i + 1 < levels ? "&e" + std::to_string(i + 1) + ";" : "end") +
               "'>";
    }
    return xml + "]><r>&e0;</r>";
}

// Unbounded, these documents would take hours and gigabytes (ctest's
// timeout ends that); how fast they fail is measured in Python's tests.
class EntityBounds : public ::testing::TestWithParam<AttackCase> {};

TEST_P(EntityBounds, RaiseQuicklyAndKeepNothing) {
    const AttackCase& c = GetParam();
    XmlDocument doc;
    try {
        parse_document(doc, c.xml.data(), c.xml.size(), ParseOptions{true});
        FAIL() << "no error";
    } catch (const EntityExpansionError& error) {
        EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
    EXPECT_EQ(doc.node_count, 0u);
    EXPECT_EQ(doc.entities, nullptr);
    EXPECT_TRUE(doc.side_buffer.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, EntityBounds,
    ::testing::Values(
        AttackCase{"BillionLaughs", billion_laughs(false), "entity 'l"},
        AttackCase{"BillionLaughsInValue", billion_laughs(true), "past the limit"},
        AttackCase{"QuadraticBlowup", quadratic_blowup(), "entity 'big' expands the document past the limit"},
        AttackCase{"Recursion", "<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b 'x&a;'>]><r>&a;</r>",
                   "entity 'a' refers to itself (a -> b -> a)"},
        AttackCase{"SelfInValue", "<!DOCTYPE r [<!ENTITY a 'x&a;'>]><r t='&a;'/>",
                   "entity 'a' refers to itself (a -> a)"},
        AttackCase{"RecursionThroughMarkup", "<!DOCTYPE r [<!ENTITY a '<x>&a;</x>'>]><r>&a;</r>",
                   "refers to itself"},
        AttackCase{"TooDeep", nested_chain(kMaxEntityDepth + 1), "entity 'e40' is referenced more than 40"}),
    [](const ::testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

TEST(EntityBounds, NestingUpToTheLimitExpands) {
    EXPECT_EQ(decoded_tree(nested_chain(kMaxEntityDepth)), "r(\"end\")");
}

// Many small references in a large document stay within the factor: the
// allowance is for the document's own size, not a fixed total.
TEST(EntityBounds, ManyReferencesWithinTheFactorExpand) {
    std::string xml = "<!DOCTYPE r [<!ENTITY nbsp '&#160;'>]><r>";
    for (int i = 0; i < 300000; ++i) xml += "a&nbsp;";
    xml += "</r>";
    XmlDocument doc;
    EXPECT_NO_THROW(parse_document(doc, xml.data(), xml.size(), ParseOptions{true}));
    EXPECT_EQ(text_view(doc, doc.node(3)).size(), 300000u * 3);
}

}  // namespace
}  // namespace larkspin
