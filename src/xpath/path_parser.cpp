#include "xpath/path_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/char_class.h"
#include "xpath/expr_parser.h"

namespace larkspin::xpath {

namespace {

// Blanks of a location path: line feed and carriage return are not among them.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Every byte 0x80-0xFF belongs to a name, as in the parser's names: "café"
// is one step.
bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

std::size_t skip_blanks(std::string_view text, std::size_t p) {
    while (p < text.size() && is_blank(text[p])) ++p;
    return p;
}

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
    return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

// The end of the run of name bytes from `from`. The run stops before a ':'
// that another ':' follows, so "ns:item" stays whole while "child::item"
// splits at the axis separator.
std::size_t name_run_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && is_name_byte(text[i])) {
        if (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') break;
        ++i;
    }
    return i;
}

// Nothing for a name that is no axis name (it reads as the child axis).
std::optional<Axis> axis_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Axis>, 10> axes = {{
        {"child", Axis::Child},
        {"descendant", Axis::Descendant},
        {"descendant-or-self", Axis::DescendantOrSelf},
        {"parent", Axis::Parent},
        {"self", Axis::Self},
        {"attribute", Axis::Attribute},
        {"ancestor", Axis::Ancestor},
        {"ancestor-or-self", Axis::AncestorOrSelf},
        {"following-sibling", Axis::FollowingSibling},
        {"preceding-sibling", Axis::PrecedingSibling},
    }};
    for (const auto& [written, axis] : axes) {
        if (name == written) return axis;
    }
    return std::nullopt;
}

// "text()", "comment()" or "node()" written exactly at `p`; advances past it.
bool read_node_type(std::string_view text, std::size_t& p, NodeTest& test) {
    if (starts_with_at(text, p, "text()")) {
        test = NodeTest::Text;
        p += 6;
    } else if (starts_with_at(text, p, "comment()")) {
        test = NodeTest::Comment;
        p += 9;
    } else if (starts_with_at(text, p, "node()")) {
        test = NodeTest::Node;
        p += 6;
    } else {
        return false;
    }
    return true;
}

Step make_step(Axis axis, NodeTest test, std::string_view name = {}) {
    Step step;
    step.axis = axis;
    step.test = test;
    step.test_name = std::string(name);
    return step;
}

Step descendant_or_self_step() { return make_step(Axis::DescendantOrSelf, NodeTest::Node); }

// The node test after "::" at `q`; no blank may stand between.
void read_axis_test(std::string_view text, std::size_t q, std::size_t& p, Step& step) {
    p = q;
    if (read_node_type(text, p, step.test)) return;
    if (q < text.size() && text[q] == '*') {
        step.test = NodeTest::Any;
        p = q + 1;
        return;
    }
    step.test = NodeTest::Name;
    p = name_run_end(text, q);
    step.test_name = std::string(text.substr(q, p - q));
}

// One step at `p` (not at the end), without its predicates. False when no
// step starts there.
bool read_step(std::string_view text, std::size_t& p, Step& step, const UnreadReport* unread) {
    const char c = text[p];
    const bool last = p + 1 == text.size();
    const char next = last ? '\0' : text[p + 1];
    if (c == '.') {
        if (last || next == '/' || next == '[') {
            step = make_step(Axis::Self, NodeTest::Node);
            p += 1;
            return true;
        }
        if (next == '.') {
            step = make_step(Axis::Parent, NodeTest::Node);
            p += 2;
            return true;
        }
        // Any other byte after '.': a name test whose name starts with '.'.
    } else if (c == '@') {
        if (!last && next == '*') {
            step = make_step(Axis::Attribute, NodeTest::Any);
            p += 2;
            return true;
        }
        const std::size_t end = name_run_end(text, p + 1);
        step = make_step(Axis::Attribute, NodeTest::Name, text.substr(p + 1, end - (p + 1)));
        p = end;
        return true;
    } else if (c == '*') {
        step = make_step(Axis::Child, NodeTest::Any);
        p += 1;
        return true;
    }
    NodeTest type;
    if (read_node_type(text, p, type)) {
        step = make_step(Axis::Child, type);
        return true;
    }
    const std::size_t end = name_run_end(text, p);
    if (end == p) return false;
    const std::string_view run = text.substr(p, end - p);
    if (starts_with_at(text, end, "::")) {
        const std::optional<Axis> axis = axis_named(run);
        if (!axis && unread) unread->add(text.substr(p, end + 2 - p));
        step = make_step(axis.value_or(Axis::Child), NodeTest::Name);
        read_axis_test(text, end + 2, p, step);
        return true;
    }
    step = make_step(Axis::Child, NodeTest::Name, run);
    p = end;
    return true;
}

// The ']' that closes a predicate whose text starts at `from`, or the end of
// the text. Brackets inside quotes do not count; an unclosed quote runs to
// the end.
std::size_t predicate_end(std::string_view text, std::size_t from) {
    std::size_t depth = 1;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0) return i;
        } else if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) return text.size();
            i = close;
        }
    }
    return text.size();
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `word` at `at`, and the text ends after it or goes on with a byte that is
// not an ASCII letter or digit: the boundary the expression parser asks of
// an operator word.
bool operator_word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (!starts_with_at(text, at, word)) return false;
    const std::size_t after = at + word.size();
    return after == text.size() || !is_alnum(text[after]);
}

// Bytes and words of `text` that can open a level of nesting.
std::size_t level_openers(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '[': case '(': case '-': case '+': case '*': case '=': case '<': case '>':
            ++count;
            break;
        case 'o':
            count += operator_word_at(text, i, "or");
            break;
        case 'a':
            count += operator_word_at(text, i, "and");
            break;
        case 'd':
            count += operator_word_at(text, i, "div");
            break;
        case 'm':
            count += operator_word_at(text, i, "mod");
            break;
        default:
            break;
        }
    }
    return count;
}

// What the expression of the predicate at `open` (its '[') left unread: the
// bytes after the point where it stopped, or, when it read every byte but
// lacked an operand, the whole predicate.
void report_predicate(std::string_view text, std::size_t open, std::size_t end, const ExprCursor& cursor,
                      const UnreadReport& unread) {
    const std::string_view rest = strip_whitespace(cursor.input.substr(cursor.pos));
    if (!rest.empty()) {
        unread.add(rest);
    } else if (cursor.operand_missing) {
        unread.add(text.substr(open, end + 1 - open));  // past the end when unclosed: substr stops there
    }
}

// Predicates directly after the step's bytes (no blank before '[').
void read_predicates(std::string_view text, std::size_t& p, Step& step, const UnreadReport* unread) {
    while (p < text.size() && text[p] == '[') {
        const std::size_t start = skip_blanks(text, p + 1);
        const std::size_t end = predicate_end(text, start);
        ExprCursor cursor;
        cursor.input = text.substr(start, end - start);
        cursor.depth = 1;  // the predicate itself is a level of nesting
        cursor.unread = unread;
        step.predicates.push_back(Predicate{parse_or(cursor)});
        if (unread) report_predicate(text, p, end, cursor, *unread);
        if (end == text.size()) {
            p = end;
            return;
        }
        p = end + 1;
    }
}

// The parts of a query between the "|" bytes that stand outside quotes and
// at bracket depth 0. Parentheses play no role, and the depth may go negative.
std::vector<std::string_view> split_union(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t part_start = 0;
    std::int64_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) break;  // the quoted run takes the rest
            i = close;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '|' && depth == 0) {
            parts.push_back(text.substr(part_start, i - part_start));
            part_start = i + 1;
        }
    }
    parts.push_back(text.substr(part_start));
    return parts;
}


// Reads the steps of `text` into `path`; returns where reading stopped
// (text.size() when every byte was read, blanks at the end included).
std::size_t read_location_path(std::string_view text, LocationPath& path, const UnreadReport* unread) {
    std::size_t p = skip_blanks(text, 0);
    if (p == text.size()) return p;
    if (text[p] == '/') {
        path.absolute = true;
        if (p + 1 == text.size()) return text.size();
        if (text[p + 1] == '/') {
            path.steps.push_back(descendant_or_self_step());
            p += 2;
        } else {
            p += 1;
        }
    }
    for (;;) {
        p = skip_blanks(text, p);
        if (p == text.size() || text[p] == '|') return p;
        Step step;
        if (!read_step(text, p, step, unread)) return p;
        read_predicates(text, p, step, unread);
        path.steps.push_back(std::move(step));
        p = skip_blanks(text, p);
        if (p == text.size() || text[p] != '/') return p;
        ++p;
        if (p < text.size() && text[p] == '/') {
            ++p;
            path.steps.push_back(descendant_or_self_step());
        }
        if (p == text.size()) return p;
    }
}

}  // namespace

std::size_t path_text_nesting_bound(std::string_view text) {
    // Outside predicates a path holds no quote and no '[' before the point
    // where it ends, so every predicate starts at a '[' met here; a '[' past
    // that point only adds a part that is never compiled.
    std::size_t bound = 0;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] != '[') {
            ++p;
            continue;
        }
        const std::size_t end = predicate_end(text, p + 1);
        bound = std::max(bound, 1 + level_openers(text.substr(p + 1, end - (p + 1))));
        p = end + 1;
    }
    return bound;
}

LocationPath parse_location_path(std::string_view text, const UnreadReport* unread) {
    LocationPath path;
    const std::size_t stop = read_location_path(text, path, unread);
    if (unread && stop < text.size()) unread->add(text.substr(stop));
    return path;
}

CompiledQuery compile_query(std::string_view text, const UnreadReport* unread) {
    CompiledQuery query;
    const std::vector<std::string_view> parts = split_union(text);
    if (parts.size() == 1) {
        query.paths.push_back(parse_location_path(text, unread));
        return query;
    }
    query.is_union = true;
    for (const std::string_view part : parts) {
        const std::string_view stripped = strip_whitespace(part);
        if (!stripped.empty()) query.paths.push_back(parse_location_path(stripped, unread));
    }
    return query;
}

}  // namespace larkspin::xpath
