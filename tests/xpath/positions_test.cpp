// Positions on the sibling axes, the ID table and the long string loops:
// the same answers as the ways they replace, and work that grows with the
// input, counted so that Ctrl-C reaches it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/compile.h"
#include "xpath/evaluate.h"
#include "xpath/query.h"
#include "xpath/standard_compile.h"
#include "xpath/standard_value.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

NodeSet tolerant(const XmlDocument& doc, const std::string& query, NodeIndex context,
                 EvaluationLimits limits = {}) {
    Evaluation evaluation(doc, limits);
    return evaluate_query(evaluation, compile_query(query), NodeSet{context});
}

XPathValue standard(const XmlDocument& doc, const std::string& query, NodeIndex context,
                    EvaluationLimits limits = {}) {
    Evaluation evaluation(doc, limits);
    return evaluate_standard(evaluation, compile_standard(query), context);
}

// Children of every kind, attributes, names that repeat, at two levels.
std::string random_siblings(std::mt19937& random, int depth) {
    static const char* const pieces[] = {"<a/>", "<b x='1'/>", "t", "<!--c-->", "<?p?>", "<a y='2' x='3'/>"};
    std::string xml;
    const int children = static_cast<int>(random() % 7);
    for (int i = 0; i < children; ++i) {
        if (depth > 0 && random() % 3 == 0) {
            const bool a = random() % 2 == 0;
            xml += a ? "<a x='0'>" : "<b>";
            xml += random_siblings(random, depth - 1);
            xml += a ? "</a>" : "</b>";
        }
        xml += pieces[random() % 6];
    }
    return xml;
}

// A position predicate on a sibling axis, and the same selection written so
// that the whole axis is listed and each candidate's position tested.
struct PositionCase {
    const char* fast;
    const char* listed;
};

// Both readings read these alike.
const PositionCase kBothReadings[] = {
    {"following-sibling::*[1]", "following-sibling::*[position() = 1]"},
    {"following-sibling::*[2]", "following-sibling::*[position() = 2]"},
    {"following-sibling::a[2]", "following-sibling::a[position() = 2]"},
    {"following-sibling::node()[3]", "following-sibling::node()[position() = 3]"},
    {"following-sibling::*[last()]", "following-sibling::*[position() = last()]"},
    {"following-sibling::a[last()]", "following-sibling::a[position() = last()]"},
    {"following-sibling::node()[last()]", "following-sibling::node()[position() = last()]"},
    {"preceding-sibling::*[1]", "preceding-sibling::*[position() = 1]"},
    {"preceding-sibling::b[2]", "preceding-sibling::b[position() = 2]"},
    {"preceding-sibling::node()[2]", "preceding-sibling::node()[position() = 2]"},
    {"preceding-sibling::*[last()]", "preceding-sibling::*[position() = last()]"},
    {"preceding-sibling::a[last()]", "preceding-sibling::a[position() = last()]"},
    {"preceding-sibling::node()[last()]", "preceding-sibling::node()[position() = last()]"},
    // Beyond the axis, and positions that name no node.
    {"following-sibling::*[100]", "following-sibling::*[position() = 100]"},
    {"preceding-sibling::*[100]", "preceding-sibling::*[position() = 100]"},
    {"following-sibling::*[0]", "following-sibling::*[position() = 0]"},
    {"preceding-sibling::*[-1]", "preceding-sibling::*[position() = -1]"},
    // Later predicates see the one node the position keeps.
    {"following-sibling::*[1][1]", "following-sibling::*[position() = 1][position() = 1]"},
    {"following-sibling::*[1][2]", "following-sibling::*[position() = 1][position() = 2]"},
    {"preceding-sibling::*[2][@x]", "preceding-sibling::*[position() = 2][@x]"},
    {"following-sibling::*[last()][self::a]", "following-sibling::*[position() = last()][self::a]"},
    {"following-sibling::*[1][last()]", "following-sibling::*[position() = 1][position() = last()]"},
    // A position after another predicate counts among that one's survivors.
    {"following-sibling::*[@x][1]", "following-sibling::*[@x][position() = 1]"},
    {"preceding-sibling::*[@x][2]", "preceding-sibling::*[@x][position() = 2]"},
    {"preceding-sibling::node()[self::a or self::b][last()]",
     "preceding-sibling::node()[self::a or self::b][position() = last()]"},
    // From each node of a list.
    {"../*/following-sibling::*[1]", "../*/following-sibling::*[position() = 1]"},
    {"../node()/preceding-sibling::node()[1]", "../node()/preceding-sibling::node()[position() = 1]"},
};

// The readings truncate, or want exact, a fractional position.
const PositionCase kTolerantOnly[] = {
    {"following-sibling::*[1.5]", "following-sibling::*[position() = 1]"},
    {"preceding-sibling::*[2.9]", "preceding-sibling::*[position() = 2]"},
    {"following-sibling::*[1 + 1]", "following-sibling::*[position() = 2]"},
    {"following-sibling::*[-0.5]", "following-sibling::*[position() = 0]"},
};
const PositionCase kStandardOnly[] = {
    {"following-sibling::*[1.5]", "following-sibling::*[position() = 1.5]"},
    {"preceding-sibling::*[1.0]", "preceding-sibling::*[position() = 1]"},
    {"preceding-sibling::*[1][last()]", "preceding-sibling::*[position() = 1][position() = last()]"},
};

// Every node of the document as the context: the document node, elements,
// attributes, texts, comments and processing instructions.
template <typename Check>
void from_every_node(const XmlDocument& doc, Check&& check) {
    for (NodeIndex node = kDocumentNode; node < doc.node_count; ++node) check(node);
}

TEST(SiblingPositions, SameAsTheListedAxis) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 40; ++round) {
        ParsedDocument p("<r k='1' l='2'>" + random_siblings(random, 2) + "</r><!--after--><?q?>");
        from_every_node(p.doc, [&](NodeIndex node) {
            for (const PositionCase& c : kBothReadings) {
                ASSERT_EQ(tolerant(p.doc, c.fast, node), tolerant(p.doc, c.listed, node))
                    << c.fast << " from " << node << " over " << p.source;
                ASSERT_EQ(standard(p.doc, c.fast, node).nodes(), standard(p.doc, c.listed, node).nodes())
                    << c.fast << " from " << node << " over " << p.source;
            }
            for (const PositionCase& c : kTolerantOnly) {
                ASSERT_EQ(tolerant(p.doc, c.fast, node), tolerant(p.doc, c.listed, node))
                    << c.fast << " from " << node << " over " << p.source;
            }
            for (const PositionCase& c : kStandardOnly) {
                ASSERT_EQ(standard(p.doc, c.fast, node).nodes(), standard(p.doc, c.listed, node).nodes())
                    << c.fast << " from " << node << " over " << p.source;
            }
        });
    }
}

// The readings' orders of the preceding siblings, which the positions count in.
TEST(SiblingPositions, EachReadingsOrder) {
    ParsedDocument p("<r><a/><b/>t<c/><d/></r>");
    const NodeIndex d = document_xpath(p.doc, "//d").front();
    const auto name = [&](const NodeSet& nodes) {
        return nodes.size() == 1 ? std::string(node_name(p.doc.node(nodes.front()))) : std::string("-");
    };
    // The tolerant reading lists them in document order, the standard one nearest first.
    EXPECT_EQ(name(tolerant(p.doc, "preceding-sibling::*[1]", d)), "a");
    EXPECT_EQ(name(tolerant(p.doc, "preceding-sibling::*[last()]", d)), "c");
    EXPECT_EQ(name(standard(p.doc, "preceding-sibling::*[1]", d).nodes()), "c");
    EXPECT_EQ(name(standard(p.doc, "preceding-sibling::*[last()]", d).nodes()), "a");
    EXPECT_EQ(name(standard(p.doc, "preceding-sibling::*[3]", d).nodes()), "a");
    EXPECT_EQ(name(standard(p.doc, "preceding-sibling::*[4]", d).nodes()), "-");
    const NodeIndex text = standard(p.doc, "//text()", kDocumentNode).nodes().front();
    EXPECT_EQ(name(standard(p.doc, "following-sibling::*[last()]", text).nodes()), "d");
    EXPECT_EQ(name(standard(p.doc, "preceding-sibling::*[1]", text).nodes()), "b");
    // An attribute has no siblings in the standard reading; the tolerant
    // one follows its element's attribute list.
    ParsedDocument q("<r><e a='1' b='2' c='3'/></r>");
    const NodeIndex a = standard(q.doc, "//@a", kDocumentNode).nodes().front();
    EXPECT_TRUE(standard(q.doc, "following-sibling::node()[1]", a).nodes().empty());
    EXPECT_EQ(name(tolerant(q.doc, "following-sibling::node()[2]", a)), "c");
    EXPECT_EQ(name(tolerant(q.doc, "following-sibling::node()[last()]", a)), "c");
    EXPECT_TRUE(tolerant(q.doc, "preceding-sibling::node()[1]", a).empty());
}

TEST(Ids, SameAsTheScanOfTheAttributes) {
    // Repeated IDs (the first wins), white space around one, an ID that is
    // no xml:id, an element with two, tokens repeated in the argument.
    ParsedDocument p(
        "<r><a xml:id='x1'/><b xml:id='x2'>x1 x3</b><c xml:id=' x3 '/><d xml:id='x1'/><e id='x4'/>"
        "<f xml:id='x5'><g>x2</g></f></r>");
    const auto names = [&](const std::string& query) {
        const XPathValue found = standard(p.doc, query, kDocumentNode);
        std::string out;
        for (const NodeIndex n : found.nodes()) out += node_name(p.doc.node(n));
        return out;
    };
    EXPECT_EQ(names("id('x2 x1 nothing')"), "ab");
    EXPECT_EQ(names("id('x1')"), "a");
    EXPECT_EQ(names("id('  x3\t\nx3 x5 ')"), "cf");
    EXPECT_EQ(names("id('x4')"), "");
    EXPECT_EQ(names("id(//b)"), "ac");
    EXPECT_EQ(names("id(//g | //b)"), "abc");
    EXPECT_EQ(names("id(1)"), "");
    EXPECT_EQ(names("id('')"), "");
    EXPECT_EQ(names("//*[id('x5')]"), "rabcdefg");
    EXPECT_EQ(names("//*[id(@xml:id)]"), "abcdf");
    ParsedDocument none("<r><a id='x1'/></r>");
    EXPECT_TRUE(standard(none.doc, "id('x1')", kDocumentNode).nodes().empty());
}

// --- work ---------------------------------------------------------------------

// Counts the evaluation's questions to its InterruptCheck: one every
// Evaluation::kPollInterval units of work.
struct QuestionCounter {
    int asked = 0;
    EvaluationLimits limits() {
        EvaluationLimits limits;
        limits.interrupt = {[](void* self) {
                                ++static_cast<QuestionCounter*>(self)->asked;
                                return false;
                            },
                            this};
        return limits;
    }
};

std::string repeated(const std::string& piece, int count) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

struct ScalingCase {
    const char* name;
    bool standard;
    std::string (*document)(int n);
    const char* query;
};

void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

std::string siblings(int n) { return "<r>" + repeated("<e>1</e>", n) + "</r>"; }
std::string identified(int n) {
    std::string xml = "<r>";
    for (int i = 0; i < n; ++i) xml += "<e xml:id='x" + std::to_string(i) + "'/>";
    return xml + "</r>";
}
// A text of 1000 n bytes and a pattern of n that it does not hold.
std::string long_text(int n) {
    return "<r><t>" + std::string(static_cast<std::size_t>(n) * 1000, 'a') + "</t><p>" +
           std::string(static_cast<std::size_t>(n) - 1, 'a') + "b</p></r>";
}

class WorkAtFourTimesTheInput : public ::testing::TestWithParam<ScalingCase> {};

// The work of a query at n and at 4n: four times as much when it is linear,
// sixteen when it is quadratic.
TEST_P(WorkAtFourTimesTheInput, GrowsLinearly) {
    const ScalingCase& c = GetParam();
    int asked[2] = {0, 0};
    const int sizes[2] = {5000, 20000};
    for (int i = 0; i < 2; ++i) {
        ParsedDocument p(c.document(sizes[i]));
        QuestionCounter counter;
        if (c.standard) {
            standard(p.doc, c.query, kDocumentNode, counter.limits());
        } else {
            tolerant(p.doc, c.query, kDocumentNode, counter.limits());
        }
        asked[i] = counter.asked;
    }
    EXPECT_GE(asked[0], 5) << "too little work at n to compare";
    EXPECT_LT(asked[1], 6 * asked[0]) << asked[0] << " questions at n, " << asked[1] << " at 4n";
}

INSTANTIATE_TEST_SUITE_P(
    Queries, WorkAtFourTimesTheInput,
    ::testing::Values(
        // The tolerant reading reads "following-sibling::*" inside a
        // predicate as a product: its cases name the elements.
        ScalingCase{"TolerantFollowingFirst", false, siblings, "//e[following-sibling::e[1] = 'zz']"},
        ScalingCase{"TolerantPrecedingFirst", false, siblings, "//e[preceding-sibling::e[1]]"},
        ScalingCase{"TolerantPrecedingSecond", false, siblings, "//e[preceding-sibling::e[2]]"},
        ScalingCase{"TolerantFollowingLast", false, siblings, "//e[following-sibling::e[last()]]"},
        ScalingCase{"TolerantPrecedingLast", false, siblings, "//e[preceding-sibling::e[last()]]"},
        ScalingCase{"StandardFollowingFirst", true, siblings, "count(//*[following-sibling::*[1] = 'zz'])"},
        ScalingCase{"StandardPrecedingFirst", true, siblings, "count(//*[preceding-sibling::*[1]])"},
        ScalingCase{"StandardPrecedingSecondName", true, siblings, "count(//e[preceding-sibling::e[2]])"},
        ScalingCase{"StandardFollowingLast", true, siblings, "count(//*[following-sibling::*[last()]])"},
        ScalingCase{"StandardPrecedingLast", true, siblings, "count(//*[preceding-sibling::*[last()]])"},
        // Its own ID for each candidate: id('x5') alone is worked out once a call.
        ScalingCase{"IdPredicate", true, identified, "count(//*[id(@xml:id)])"},
        ScalingCase{"ContainsLongPattern", true, long_text, "contains(/r/t, /r/p)"},
        ScalingCase{"SubstringAfterLongPattern", true, long_text, "substring-after(/r/t, /r/p)"}));

// A loop over a long text asks about stopping at least once a megabyte, not
// only once before it starts: 3 MB of text, one function call.
struct LongTextCase {
    const char* call;
    bool tolerant_too;  // the tolerant reading's string-length() and substring() read no character
};

void PrintTo(const LongTextCase& c, std::ostream* os) { *os << c.call; }

class LongTextLoop : public ::testing::TestWithParam<LongTextCase> {};

TEST_P(LongTextLoop, AsksEveryMegabyte) {
    static const ParsedDocument p("<r><t>" + std::string(std::size_t{3} << 20, 'a') + "</t><p>" +
                                  std::string(1000, 'a') + "b</p></r>");
    const LongTextCase& c = GetParam();
    QuestionCounter counter;
    standard(p.doc, c.call, kDocumentNode, counter.limits());
    EXPECT_GE(counter.asked, 3) << c.call;
    if (!c.tolerant_too) return;
    QuestionCounter tolerant_counter;
    tolerant(p.doc, std::string("self::node()[") + c.call + "]", kDocumentNode, tolerant_counter.limits());
    EXPECT_GE(tolerant_counter.asked, 3) << c.call;
}

INSTANTIATE_TEST_SUITE_P(Functions, LongTextLoop,
                         ::testing::Values(LongTextCase{"contains(/r/t, /r/p)", true},
                                           LongTextCase{"substring-before(/r/t, /r/p)", true},
                                           LongTextCase{"substring-after(/r/t, /r/p)", true},
                                           LongTextCase{"translate(/r/t, 'a', 'b')", true},
                                           LongTextCase{"normalize-space(/r/t)", true},
                                           LongTextCase{"concat(/r/t, 'x')", true},
                                           LongTextCase{"string-length(/r/t)", false},
                                           LongTextCase{"substring(/r/t, 2)", false}));

}  // namespace
}  // namespace larkspin::xpath
