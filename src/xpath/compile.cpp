#include "xpath/compile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/char_class.h"
#include "xpath/analyse.h"
#include "xpath/nesting.h"
#include "xpath/value.h"

namespace larkspin::xpath {

namespace {

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
    return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

// --- the expression cursor ----------------------------------------------------

// The state every level of an expression advances.
struct Cursor {
    std::string_view input;
    std::size_t pos = 0;  // next byte; never beyond input.size()
    // Levels that enclose what is being read: the predicates, parentheses,
    // function calls and prefix minus signs open around the cursor.
    std::size_t depth = 0;
    // Set by every level to the nesting height of the tree it returns (0 for
    // a literal; a path the levels of its predicates).
    std::size_t height = 0;
    // Set when the cursor stands on a byte that starts no primary: the
    // levels above return at once without reading that byte as an operator,
    // and only an enclosing parenthesis or argument list may still take a
    // ')' or ',' standing there.
    bool stalled = false;
    // Set when a primary was expected and none stood there (at the end of
    // the text, or where the cursor stalled): the tree holds a stand-in.
    bool operand_missing = false;
    const UnreadReport* unread = nullptr;

    bool at_end() const { return pos >= input.size(); }
    bool next_is(char c) const { return !at_end() && input[pos] == c; }
    // The byte after the cursor's, or 0 (compared only with bytes that are not 0).
    char peek() const { return pos + 1 < input.size() ? input[pos + 1] : '\0'; }
    void skip_whitespace() {
        while (!at_end() && has_class(input[pos], kWhitespace)) ++pos;
    }
    std::string_view scan_name() {
        const std::size_t start = pos;
        while (!at_end() && has_class(input[pos], kExprName)) ++pos;
        return input.substr(start, pos - start);
    }
    // `word` at the cursor, and the text ends after it or goes on with a byte
    // that is not an ASCII letter or digit.
    bool at_keyword(std::string_view word) const {
        if (!starts_with_at(input, pos, word)) return false;
        const std::size_t after = pos + word.size();
        return after == input.size() || !has_class(input[after], kAsciiAlnum);
    }
};

// Records the height of the tree a level returns, refusing a tree that would
// reach deeper than the limit below the levels that enclose it.
void set_height(Cursor& cursor, std::size_t height) {
    if (cursor.depth + height > max_nesting_depth) throw XPathNestingError();
    cursor.height = height;
}

// --- bracket scanning -----------------------------------------------------------

// Where brackets close. A path inside a predicate is a view of the text
// around it, so the texts compiled at each level of "a[a[a[...]]]" overlap:
// scanning each for its brackets would cost the text's length once per
// level. The closing position of every bracket is instead found once per
// text the tree holds, right to left, and a view of it takes the answer
// clipped to its own end (a scan that stays inside the view decides the same
// way; one that leaves it ends at the view's end either way).
class BracketScanner {
public:
    // `text` lives as long as the scanner and holds the views asked about.
    void add_text(std::string_view text) {
        if (text.size() >= kIndexedLength) texts_.push_back({text, {}, {}});  // shorter ones are never indexed
    }

    // The ']' that brings the count of brackets opened from `from` of
    // `view`, starting at one, to zero; quotes are not special. view.size()
    // when there is none.
    std::size_t counted_close(std::string_view view, std::size_t from) { return close(view, from, false); }
    // The same, except that a quote skips to the next byte equal to it (and
    // to the end without one): brackets between quotes do not count.
    std::size_t quoted_close(std::string_view view, std::size_t from) { return close(view, from, true); }

private:
    struct Text {
        std::string_view bytes;
        std::vector<std::uint32_t> counted;  // the close for each start position, and one past the end
        std::vector<std::uint32_t> quoted;
    };

    // Views shorter than this are scanned directly.
    static constexpr std::size_t kIndexedLength = 256;

    std::size_t close(std::string_view view, std::size_t from, bool quotes);
    static std::size_t scan(std::string_view view, std::size_t from, bool quotes);
    static std::vector<std::uint32_t> index(std::string_view text, bool quotes);

    std::vector<Text> texts_;
};

std::size_t BracketScanner::scan(std::string_view view, std::size_t from, bool quotes) {
    std::size_t depth = 1;
    for (std::size_t i = from; i < view.size(); ++i) {
        const char c = view[i];
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return i;
        } else if (quotes && (c == '\'' || c == '"')) {
            const std::size_t close = view.find(c, i + 1);
            if (close == std::string_view::npos) return view.size();
            i = close;
        }
    }
    return view.size();
}

std::vector<std::uint32_t> BracketScanner::index(std::string_view text, bool quotes) {
    const auto n = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint32_t> close(n + std::size_t{1}, n);
    std::uint32_t next_quote[2] = {n, n};  // the next ' and " at or after the position
    for (std::uint32_t p = n; p-- > 0;) {
        const char c = text[p];
        if (c == ']') {
            close[p] = p;
        } else if (c == '[') {
            const std::uint32_t inner = close[p + 1];
            close[p] = inner == n ? n : close[inner + 1];
        } else if (quotes && (c == '\'' || c == '"')) {
            const std::uint32_t partner = next_quote[c == '"'];
            close[p] = partner == n ? n : close[partner + 1];
        } else {
            close[p] = close[p + 1];
        }
        if (c == '\'' || c == '"') next_quote[c == '"'] = p;
    }
    return close;
}

std::size_t BracketScanner::close(std::string_view view, std::size_t from, bool quotes) {
    if (view.size() - from < kIndexedLength) return scan(view, from, quotes);
    for (auto it = texts_.rbegin(); it != texts_.rend(); ++it) {
        Text& text = *it;
        const char* begin = text.bytes.data();
        if (view.data() < begin || view.data() + view.size() > begin + text.bytes.size()) continue;
        if (text.bytes.size() >= std::numeric_limits<std::uint32_t>::max()) break;
        std::vector<std::uint32_t>& table = quotes ? text.quoted : text.counted;
        if (table.empty()) table = index(text.bytes, quotes);
        const auto offset = static_cast<std::size_t>(view.data() - begin);
        return std::min<std::size_t>(table[offset + from], offset + view.size()) - offset;
    }
    return scan(view, from, quotes);
}

// --- path text collection -------------------------------------------------------

// A path inside an expression, collected by the tolerant rules: the bytes
// from where it starts up to the cursor, less the white space it drops.
class PathCollector {
public:
    PathCollector(Cursor& cursor, BracketScanner& brackets)
        : cursor_(cursor), brackets_(brackets), start_(cursor.pos) {}

    // '/' at the cursor. White space between the parts is dropped, and a
    // step carries at most one bracketed part.
    void absolute() {
        take('/');
        take('/');
        while (!cursor_.at_end()) {
            const char c = cursor_.input[cursor_.pos];
            if (c == ')' || c == ',' || c == ']') break;
            drop_whitespace();
            if (cursor_.at_end()) break;
            take('@');
            if (!take('*')) {
                if (cursor_.scan_name().empty()) break;
                call_parentheses();
            }
            drop_whitespace();
            if (cursor_.at_end()) break;
            if (cursor_.next_is('[')) bracketed();
            drop_whitespace();
            if (!take('/')) break;
            take('/');
        }
    }

    // The first name has been read and the white space after it skipped
    // (`name_end` is where that white space began). No white space is
    // skipped from here on, and a step may carry several bracketed parts.
    void relative(std::size_t name_end) {
        if (name_end < cursor_.pos) dropped_.emplace_back(name_end, cursor_.pos);
        while (!cursor_.at_end()) {
            const char c = cursor_.input[cursor_.pos];
            if (c == '/') {
                take('/');
                take('/');
                take('@');
                if (!cursor_.scan_name().empty()) {
                    call_parentheses();
                } else {
                    take('*');
                }
            } else if (c == '[') {
                bracketed();
            } else {
                break;
            }
        }
    }

    // The bytes read, as a view of the input.
    std::string_view source() const { return cursor_.input.substr(start_, cursor_.pos - start_); }
    // The collected text: the source without the white space dropped, or
    // empty when nothing was dropped.
    bool dropped_any() const { return !dropped_.empty(); }
    std::string text() const {
        std::string text;
        std::size_t from = start_;
        for (const auto& [drop_begin, drop_end] : dropped_) {
            text.append(cursor_.input.substr(from, drop_begin - from));
            from = drop_end;
        }
        text.append(cursor_.input.substr(from, cursor_.pos - from));
        return text;
    }

private:
    bool take(char c) {
        if (!cursor_.next_is(c)) return false;
        ++cursor_.pos;
        return true;
    }
    void drop_whitespace() {
        const std::size_t from = cursor_.pos;
        cursor_.skip_whitespace();
        if (cursor_.pos > from) dropped_.emplace_back(from, cursor_.pos);
    }
    // After a step's name: "(" and a directly following ")" belong to it, as in "text()".
    void call_parentheses() {
        if (take('(')) take(')');
    }
    // '[' at the cursor, up to and including the ']' that brings the bracket
    // count back to zero; quotes are not special. Without that ']' the part
    // takes the rest of the text.
    void bracketed() {
        const std::size_t close = brackets_.counted_close(cursor_.input, cursor_.pos + 1);
        cursor_.pos = close == cursor_.input.size() ? close : close + 1;
    }

    Cursor& cursor_;
    BracketScanner& brackets_;
    std::size_t start_;
    std::vector<std::pair<std::size_t, std::size_t>> dropped_;
};

// --- location paths --------------------------------------------------------------

// The end of the run of a location path's name bytes from `from`. The run
// stops before a ':' that another ':' follows, so "ns:item" stays whole while
// "child::item" splits at the axis separator.
std::size_t name_run_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && has_class(text[i], kPathName)) {
        if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') break;
        ++i;
    }
    return i;
}

std::size_t skip_blanks(std::string_view text, std::size_t p) {
    while (p < text.size() && has_class(text[p], kPathBlank)) ++p;
    return p;
}

// "text()", "comment()", "node()", "processing-instruction()" or
// "processing-instruction('target')" (either quote) written exactly at `p`;
// advances past it. `target` views the target asked for, empty for any.
bool read_node_type(std::string_view text, std::size_t& p, NodeTest& test, std::string_view& target) {
    static constexpr std::array<std::pair<std::string_view, NodeTest>, 4> types = {{
        {"text()", NodeTest::Text},
        {"comment()", NodeTest::Comment},
        {"node()", NodeTest::Node},
        {"processing-instruction()", NodeTest::ProcessingInstruction},
    }};
    for (const auto& [written, type] : types) {
        if (starts_with_at(text, p, written)) {
            test = type;
            target = {};
            p += written.size();
            return true;
        }
    }
    static constexpr std::string_view kInstruction = "processing-instruction(";
    const std::size_t quote = p + kInstruction.size();
    if (!starts_with_at(text, p, kInstruction) || quote >= text.size() || (text[quote] != '\'' && text[quote] != '"')) {
        return false;
    }
    const std::size_t close = text.find(text[quote], quote + 1);
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ')') return false;
    test = NodeTest::ProcessingInstruction;
    target = text.substr(quote + 1, close - quote - 1);
    p = close + 2;
    return true;
}

// A step as read, before its predicates.
struct StepHead {
    Axis axis = Axis::Child;
    NodeTest test = NodeTest::Name;
    std::string_view name;
};

// The node test after "::" at `q`; no blank may stand between.
void read_axis_test(std::string_view text, std::size_t q, std::size_t& p, StepHead& step) {
    p = q;
    if (read_node_type(text, p, step.test, step.name)) return;
    if (q < text.size() && text[q] == '*') {
        step.test = NodeTest::Any;
        p = q + 1;
        return;
    }
    step.test = NodeTest::Name;
    p = name_run_end(text, q);
    step.name = text.substr(q, p - q);
}

// One step at `p` (not at the end), without its predicates. False when no
// step starts there.
bool read_step(std::string_view text, std::size_t& p, StepHead& step, const UnreadReport* unread) {
    const char c = text[p];
    const bool last = p + 1 == text.size();
    const char next = last ? '\0' : text[p + 1];
    if (c == '.') {
        if (last || next == '/' || next == '[') {
            step = {Axis::Self, NodeTest::Node, {}};
            p += 1;
            return true;
        }
        if (next == '.') {
            step = {Axis::Parent, NodeTest::Node, {}};
            p += 2;
            return true;
        }
        // Any other byte after '.': a name test whose name starts with '.'.
    } else if (c == '@') {
        if (!last && next == '*') {
            step = {Axis::Attribute, NodeTest::Any, {}};
            p += 2;
            return true;
        }
        const std::size_t end = name_run_end(text, p + 1);
        step = {Axis::Attribute, NodeTest::Name, text.substr(p + 1, end - (p + 1))};
        p = end;
        return true;
    } else if (c == '*') {
        step = {Axis::Child, NodeTest::Any, {}};
        p += 1;
        return true;
    }
    NodeTest type;
    std::string_view target;
    if (read_node_type(text, p, type, target)) {
        step = {Axis::Child, type, target};
        return true;
    }
    const std::size_t end = name_run_end(text, p);
    if (end == p) return false;
    const std::string_view run = text.substr(p, end - p);
    if (starts_with_at(text, end, "::")) {
        const std::optional<Axis> axis = axis_named(run, kTolerantReading);
        if (!axis && unread) unread->add(text.substr(p, end + 2 - p));
        step = {axis.value_or(Axis::Child), NodeTest::Name, {}};
        read_axis_test(text, end + 2, p, step);
        return true;
    }
    step = {Axis::Child, NodeTest::Name, run};
    p = end;
    return true;
}

// What the expression of the predicate at `open` (its '[') left unread: the
// bytes after the point where it stopped, or, when it read every byte but
// lacked an operand, the whole predicate.
void report_predicate(std::string_view text, std::size_t open, std::size_t end, const Cursor& cursor,
                      const UnreadReport& unread) {
    const std::string_view rest = strip_whitespace(cursor.input.substr(cursor.pos));
    if (!rest.empty()) {
        unread.add(rest);
    } else if (cursor.operand_missing) {
        unread.add(text.substr(open, end + 1 - open));  // past the end when unclosed: substr stops there
    }
}

// --- operators of the chained levels ---------------------------------------------

bool read_keyword(const Cursor& cursor, std::string_view keyword, BinaryOp keyword_op, BinaryOp& op,
                  std::size_t& length) {
    if (!cursor.at_keyword(keyword)) return false;
    op = keyword_op;
    length = keyword.size();
    return true;
}

bool read_or(const Cursor& cursor, BinaryOp& op, std::size_t& length) {
    return read_keyword(cursor, "or", BinaryOp::Or, op, length);
}

bool read_and(const Cursor& cursor, BinaryOp& op, std::size_t& length) {
    return read_keyword(cursor, "and", BinaryOp::And, op, length);
}

// '+', or a '-' followed by a byte other than '-' ("5--3" is no subtraction).
bool read_additive(const Cursor& cursor, BinaryOp& op, std::size_t& length) {
    length = 1;
    if (cursor.next_is('+')) {
        op = BinaryOp::Add;
        return true;
    }
    op = BinaryOp::Subtract;
    return cursor.next_is('-') && cursor.pos + 1 < cursor.input.size() && cursor.peek() != '-';
}

bool read_multiplicative(const Cursor& cursor, BinaryOp& op, std::size_t& length) {
    if (cursor.next_is('*')) {
        op = BinaryOp::Multiply;
        length = 1;
        return true;
    }
    return read_keyword(cursor, "div", BinaryOp::Divide, op, length) ||
           read_keyword(cursor, "mod", BinaryOp::Modulo, op, length);
}

// --- the compiler -------------------------------------------------------------------

class Compiler {
public:
    // `text` holds every text this compiler is handed.
    Compiler(QueryTree& tree, std::string_view text) : tree_(tree) {
        brackets_.add_text(text);
        // A node for every two bytes or so, reserved at once rather than grown.
        tree.nodes.reserve(8 + text.size() / 2);
        tree.links.reserve(8 + text.size() / 2);
    }

    // A query by the rules of compile_query, its predicates opening below
    // `depth` enclosing levels; `height` receives the levels its predicates
    // open.
    NodeId query(std::string_view text, std::size_t depth, const UnreadReport* unread, std::size_t& height);
    // One location path; `height` as for query().
    NodeId path(std::string_view text, std::size_t depth, const UnreadReport* unread, std::size_t& height);
    NodeId expression(Cursor& cursor) { return parse_or(cursor); }

private:
    // Reads the operator of a chain at the cursor (white space skipped):
    // false when none stands there.
    using OperatorReader = bool (*)(const Cursor& cursor, BinaryOp& op, std::size_t& length);

    NodeId parse_or(Cursor& cursor) { return chain(cursor, &Compiler::parse_and, read_or); }
    NodeId parse_and(Cursor& cursor) { return chain(cursor, &Compiler::parse_comparison, read_and); }
    NodeId parse_comparison(Cursor& cursor);
    NodeId parse_additive(Cursor& cursor) { return chain(cursor, &Compiler::parse_multiplicative, read_additive); }
    NodeId parse_multiplicative(Cursor& cursor) { return chain(cursor, &Compiler::parse_unary, read_multiplicative); }
    NodeId chain(Cursor& cursor, NodeId (Compiler::*operand)(Cursor&), OperatorReader read_operator);
    NodeId parse_unary(Cursor& cursor);
    NodeId parse_primary(Cursor& cursor);
    NodeId function_call(Cursor& cursor, std::string_view name);
    NodeId path_text(Cursor& cursor, const PathCollector& collected);
    NodeId leaf(Cursor& cursor, TreeKind kind);
    NodeId binary(Cursor& cursor, BinaryOp op, NodeId left, std::size_t& left_height, NodeId right);
    NodeId number_literal(Cursor& cursor);
    std::size_t read_location_path(std::string_view text, std::size_t depth, const UnreadReport* unread,
                                   bool& absolute, std::size_t& height);
    void push_step(const StepHead& head, std::size_t predicates_from);
    std::size_t next_split(std::string_view text, std::size_t from);
    // A node of `kind` whose children are the ids pushed since `from`, taken off.
    NodeId add_pushed(TreeKind kind, std::size_t from);

    QueryTree& tree_;
    BracketScanner brackets_;
    // The children of the nodes being read, innermost last: each node's come
    // off when it is made, so one vector serves every level.
    std::vector<NodeId> pushed_;
};

// The next "|" from `from` that stands outside quotes and at bracket depth
// 0, or npos. Parentheses play no role, and the depth may go negative (a "|"
// splits only at 0, so every part is scanned from depth 0).
std::size_t Compiler::next_split(std::string_view text, std::size_t from) {
    std::int64_t depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) break;  // the quoted run takes the rest
            i = close;
        } else if (c == '[' && depth == 0) {
            // No "|" splits before the bracket count is back at 0, at the
            // ']' that closes this one.
            const std::size_t close = brackets_.quoted_close(text, i + 1);
            if (close == text.size()) break;
            i = close;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '|' && depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

NodeId Compiler::add_pushed(TreeKind kind, std::size_t from) {
    const NodeId id = tree_.add(kind, pushed_.data() + from, pushed_.size() - from);
    pushed_.resize(from);
    return id;
}

NodeId Compiler::query(std::string_view text, std::size_t depth, const UnreadReport* unread, std::size_t& height) {
    std::size_t split = next_split(text, 0);
    if (split == std::string_view::npos) return path(text, depth, unread, height);
    const std::size_t members = pushed_.size();
    height = 0;
    for (std::size_t part_start = 0;;) {
        const std::size_t part_end = split == std::string_view::npos ? text.size() : split;
        const std::string_view stripped = strip_whitespace(text.substr(part_start, part_end - part_start));
        if (!stripped.empty()) {
            std::size_t member_height = 0;
            const NodeId member = path(stripped, depth, unread, member_height);
            pushed_.push_back(member);
            height = std::max(height, member_height);
        }
        if (split == std::string_view::npos) break;
        part_start = split + 1;
        split = next_split(text, part_start);
    }
    return add_pushed(TreeKind::Union, members);
}

NodeId Compiler::path(std::string_view text, std::size_t depth, const UnreadReport* unread, std::size_t& height) {
    const std::size_t steps = pushed_.size();
    bool absolute = false;
    height = 0;
    const std::size_t stop = read_location_path(text, depth, unread, absolute, height);
    if (unread && stop < text.size()) unread->add(text.substr(stop));
    const NodeId id = add_pushed(TreeKind::Path, steps);
    tree_.nodes[id].code = absolute ? 1 : 0;
    return id;
}

void Compiler::push_step(const StepHead& head, std::size_t predicates_from) {
    const NodeId id = add_pushed(TreeKind::Step, predicates_from);
    tree_.nodes[id].code = static_cast<std::uint8_t>(head.axis);
    tree_.nodes[id].test = head.test;
    tree_.nodes[id].text = head.name;
    pushed_.push_back(id);
}

// Reads the steps of `text`; returns where reading stopped (text.size() when
// every byte was read, blanks at the end included).
std::size_t Compiler::read_location_path(std::string_view text, std::size_t depth, const UnreadReport* unread,
                                         bool& absolute, std::size_t& height) {
    const auto descendant_or_self = [&] { push_step({Axis::DescendantOrSelf, NodeTest::Node, {}}, pushed_.size()); };
    std::size_t p = skip_blanks(text, 0);
    if (p == text.size()) return p;
    if (text[p] == '/') {
        absolute = true;
        if (p + 1 == text.size()) return text.size();
        if (text[p + 1] == '/') {
            descendant_or_self();
            p += 2;
        } else {
            p += 1;
        }
    }
    for (;;) {
        p = skip_blanks(text, p);
        if (p == text.size() || text[p] == '|') return p;
        StepHead head;
        if (!read_step(text, p, head, unread)) return p;
        // Predicates directly after the step's bytes (no blank before '[').
        const std::size_t predicates = pushed_.size();
        while (p < text.size() && text[p] == '[') {
            const std::size_t start = skip_blanks(text, p + 1);
            const std::size_t end = brackets_.quoted_close(text, start);
            Cursor cursor;
            cursor.input = text.substr(start, end - start);
            cursor.depth = depth;
            cursor.unread = unread;
            {
                NestingLevel level(cursor.depth);  // the predicate itself
                const NodeId predicate = expression(cursor);
                pushed_.push_back(predicate);
            }
            set_height(cursor, cursor.height + 1);
            height = std::max(height, cursor.height);
            if (unread) report_predicate(text, p, end, cursor, *unread);
            p = end == text.size() ? end : end + 1;
        }
        push_step(head, predicates);
        p = skip_blanks(text, p);
        if (p == text.size() || text[p] != '/') return p;
        ++p;
        if (p < text.size() && text[p] == '/') {
            ++p;
            descendant_or_self();
        }
        if (p == text.size()) return p;
    }
}

// --- expressions ---------------------------------------------------------------

NodeId Compiler::leaf(Cursor& cursor, TreeKind kind) {
    cursor.height = 0;
    return tree_.add(kind);
}

// A binary node over a left chain of height `left_height` and the right
// operand just read (its height is in the cursor).
NodeId Compiler::binary(Cursor& cursor, BinaryOp op, NodeId left, std::size_t& left_height, NodeId right) {
    left_height = 1 + std::max(left_height, cursor.height);
    set_height(cursor, left_height);
    const NodeId operands[2] = {left, right};
    const NodeId id = tree_.add(TreeKind::BinaryOperation, operands, 2);
    tree_.nodes[id].code = static_cast<std::uint8_t>(op);
    return id;
}

// Operands of the next level joined by any number of the level's operators,
// left-associative.
NodeId Compiler::chain(Cursor& cursor, NodeId (Compiler::*operand)(Cursor&), OperatorReader read_operator) {
    NodeId left = (this->*operand)(cursor);
    std::size_t height = cursor.height;
    while (!cursor.stalled) {
        cursor.skip_whitespace();
        BinaryOp op;
        std::size_t length;
        if (!read_operator(cursor, op, length)) break;
        cursor.pos += length;
        cursor.skip_whitespace();
        const NodeId right = (this->*operand)(cursor);
        left = binary(cursor, op, left, height, right);
    }
    cursor.height = height;
    return left;
}

NodeId Compiler::parse_comparison(Cursor& cursor) {
    const NodeId left = parse_additive(cursor);
    if (cursor.stalled) return left;
    cursor.skip_whitespace();
    if (cursor.at_end()) return left;
    const char c = cursor.input[cursor.pos];
    const char n = cursor.peek();
    BinaryOp op;
    std::size_t length = 1;
    if (c == '=' && n != '=') {
        op = BinaryOp::Equal;
    } else if (c == '!' && n == '=') {
        op = BinaryOp::NotEqual;
        length = 2;
    } else if (c == '<' && n == '=') {
        op = BinaryOp::LessOrEqual;
        length = 2;
    } else if (c == '>' && n == '=') {
        op = BinaryOp::GreaterOrEqual;
        length = 2;
    } else if (c == '<' && n != '<' && n != '/') {
        op = BinaryOp::Less;
    } else if (c == '>' && n != '>' && n != '/') {
        op = BinaryOp::Greater;
    } else {
        return left;
    }
    std::size_t height = cursor.height;
    cursor.pos += length;
    cursor.skip_whitespace();
    const NodeId right = parse_additive(cursor);
    const NodeId node = binary(cursor, op, left, height, right);
    cursor.height = height;
    return node;
}

NodeId Compiler::parse_unary(Cursor& cursor) {
    cursor.skip_whitespace();
    if (!cursor.next_is('-')) return parse_primary(cursor);
    ++cursor.pos;
    cursor.skip_whitespace();
    NodeId operand;
    {
        NestingLevel level(cursor.depth);
        // A primary, not another unary: "--3" is no double negation.
        operand = parse_primary(cursor);
    }
    set_height(cursor, cursor.height + 1);
    const NodeId id = tree_.add(TreeKind::Negation, &operand, 1);
    return id;
}

// Digits, optionally followed by '.' and more digits; no sign, no exponent.
// A literal that reads as no number or out of range is 0.
NodeId Compiler::number_literal(Cursor& cursor) {
    const std::size_t start = cursor.pos;
    const auto skip_digits = [&] {
        while (!cursor.at_end() && has_class(cursor.input[cursor.pos], kDigit)) ++cursor.pos;
    };
    skip_digits();
    if (cursor.next_is('.')) {
        ++cursor.pos;
        skip_digits();
    }
    // The bytes passed over are a complete decimal literal, so the longest
    // prefix the conversion accepts is all of them.
    double value = 0.0;
    if (read_number(cursor.input.substr(start, cursor.pos - start), value) != NumberRead::Ok) value = 0.0;
    const NodeId id = leaf(cursor, TreeKind::NumberLiteral);
    tree_.nodes[id].number = value;
    return id;
}

NodeId Compiler::parse_primary(Cursor& cursor) {
    cursor.skip_whitespace();
    if (cursor.at_end()) {
        cursor.operand_missing = true;
        return number_literal(cursor);  // no digits: 0
    }
    const std::string_view input = cursor.input;
    const std::size_t start = cursor.pos;
    const char c = input[start];
    if (c == '(') {
        NodeId inner;
        {
            NestingLevel level(cursor.depth);
            ++cursor.pos;
            inner = parse_or(cursor);
            cursor.skip_whitespace();
            if (cursor.next_is(')')) {
                ++cursor.pos;
                cursor.stalled = false;
            }
        }
        set_height(cursor, cursor.height + 1);
        return inner;  // parentheses make no node
    }
    if (c == '\'' || c == '"') {
        const std::size_t from = start + 1;
        const std::size_t close = input.find(c, from);
        const std::size_t stop = close == std::string_view::npos ? input.size() : close;
        const NodeId literal = leaf(cursor, TreeKind::StringLiteral);
        TreeNode& node = tree_.nodes[literal];
        node.text = input.substr(from, stop - from);
        cursor.pos = close == std::string_view::npos ? input.size() : close + 1;
        return literal;
    }
    if (has_class(c, kDigit)) return number_literal(cursor);
    if (c == '@') {
        ++cursor.pos;
        const std::string_view name = cursor.next_is('*') ? input.substr(cursor.pos++, 1) : cursor.scan_name();
        const NodeId attribute = leaf(cursor, TreeKind::AttributeRef);
        tree_.nodes[attribute].text = name;
        return attribute;
    }
    if (c == '/') {
        PathCollector path(cursor, brackets_);
        path.absolute();
        return path_text(cursor, path);
    }
    // A name starts with an ASCII letter, '_' or a byte 0x80-0xFF.
    if (has_class(c, kNCNameStart)) {
        PathCollector path(cursor, brackets_);
        const std::string_view name = cursor.scan_name();
        cursor.skip_whitespace();
        if (cursor.next_is('(')) return function_call(cursor, name);
        path.relative(start + name.size());
        return path_text(cursor, path);
    }
    if (c == '.') {
        const char n = cursor.peek();
        if (has_class(n, kDigit)) return number_literal(cursor);
        PathCollector path(cursor, brackets_);
        cursor.pos += n == '.' ? 2 : 1;
        return path_text(cursor, path);
    }
    // A byte that starts no primary: an empty literal, and nothing consumed.
    cursor.stalled = true;
    cursor.operand_missing = true;
    return leaf(cursor, TreeKind::StringLiteral);
}

// The name and the white space after it have been read; '(' at the cursor.
NodeId Compiler::function_call(Cursor& cursor, std::string_view name) {
    const std::size_t arguments = pushed_.size();
    std::size_t height = 0;
    {
        NestingLevel level(cursor.depth);
        ++cursor.pos;
        cursor.skip_whitespace();
        if (cursor.next_is(')')) {
            ++cursor.pos;
        } else {
            for (;;) {
                const NodeId argument = parse_or(cursor);
                pushed_.push_back(argument);
                height = std::max(height, cursor.height);
                if (!cursor.next_is(',')) break;
                ++cursor.pos;
                cursor.stalled = false;
                cursor.skip_whitespace();
            }
            cursor.skip_whitespace();
            if (cursor.next_is(')')) {
                ++cursor.pos;
                cursor.stalled = false;
            }
        }
    }
    set_height(cursor, height + 1);
    const Function function = resolve_function(name, pushed_.size() - arguments, kTolerantReading).function;
    if (cursor.unread && function == Function::Unknown) {
        const std::size_t start = static_cast<std::size_t>(name.data() - cursor.input.data());
        cursor.unread->add(cursor.input.substr(start, cursor.pos - start));
    }
    const NodeId call = add_pushed(TreeKind::FunctionCall, arguments);
    tree_.nodes[call].code = static_cast<std::uint8_t>(function);
    tree_.nodes[call].text = name;
    return call;
}

// The path just collected, compiled as a query of its own below the levels
// around the cursor. Collecting only ever leaves white space out: when it
// left nothing out, the tree views the bytes it was collected from instead of
// keeping a copy, so that paths nested in paths do not each hold a copy of
// the rest.
NodeId Compiler::path_text(Cursor& cursor, const PathCollector& collected) {
    const std::string_view source = collected.source();
    std::string_view text = source;
    if (collected.dropped_any()) {
        text = tree_.keep(collected.text());
        brackets_.add_text(text);
    }
    std::optional<UnreadReport> inner;
    if (cursor.unread) inner.emplace(*cursor.unread, source, text);
    std::size_t height = 0;
    const NodeId compiled = query(text, cursor.depth, inner ? &*inner : nullptr, height);
    set_height(cursor, height);
    const NodeId id = tree_.add(TreeKind::PathText, &compiled, 1);
    tree_.nodes[id].text = text;
    return id;
}

}  // namespace

QueryTree compile_query(std::string_view text, const UnreadReport* unread) {
    QueryTree tree;
    tree.root = Compiler(tree, text).query(text, 0, unread, tree.depth);
    analyse(tree);
    return tree;
}

QueryTree parse_location_path(std::string_view text, const UnreadReport* unread) {
    QueryTree tree;
    tree.root = Compiler(tree, text).path(text, 0, unread, tree.depth);
    analyse(tree);
    return tree;
}

QueryTree parse_expression(std::string_view text) {
    QueryTree tree;
    Cursor cursor;
    cursor.input = text;
    tree.root = Compiler(tree, text).expression(cursor);
    tree.depth = cursor.height;
    analyse(tree);
    return tree;
}

}  // namespace larkspin::xpath
