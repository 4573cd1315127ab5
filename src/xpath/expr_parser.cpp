#include "xpath/expr_parser.h"

#include <algorithm>
#include <utility>

#include "xpath/functions.h"
#include "xpath/nesting.h"
#include "xpath/path_parser.h"
#include "xpath/value.h"

namespace larkspin::xpath {

namespace {

// The expression's white space; 0x0B and 0x0C are not among it.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
// Bytes 0x80-0xFF are name bytes, as they are to the parser, so a name in
// UTF-8 such as "café" is read whole without decoding.
bool is_high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool is_name_byte(char c) { return is_alnum(c) || c == '-' || c == ':' || c == '_' || is_high_byte(c); }

bool at_end(const ExprCursor& cursor) { return cursor.pos >= cursor.input.size(); }

bool next_is(const ExprCursor& cursor, char c) {
    return !at_end(cursor) && cursor.input[cursor.pos] == c;
}

void skip_whitespace(ExprCursor& cursor) {
    while (!at_end(cursor) && is_whitespace(cursor.input[cursor.pos])) ++cursor.pos;
}

// `word` stands at `at` and the text ends right after it or goes on with a
// byte that is not an ASCII letter or digit.
bool keyword_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size() || text.compare(at, word.size(), word) != 0) return false;
    const std::size_t after = at + word.size();
    return after == text.size() || !is_alnum(text[after]);
}

bool at_keyword(const ExprCursor& cursor, std::string_view word) {
    return keyword_at(cursor.input, cursor.pos, word);
}

std::string_view scan_name_view(ExprCursor& cursor) {
    const std::size_t start = cursor.pos;
    while (!at_end(cursor) && is_name_byte(cursor.input[cursor.pos])) ++cursor.pos;
    return cursor.input.substr(start, cursor.pos - start);
}

// One level opened around the cursor (parentheses, a call's arguments, the
// operand of a prefix minus), refused before recursing past the limit.
class NestedLevel {
public:
    explicit NestedLevel(ExprCursor& cursor) : cursor_(cursor) {
        if (cursor.depth >= max_nesting_depth) throw XPathNestingError();
        ++cursor.depth;
    }
    ~NestedLevel() { --cursor_.depth; }
    NestedLevel(const NestedLevel&) = delete;
    NestedLevel& operator=(const NestedLevel&) = delete;

private:
    ExprCursor& cursor_;
};

// Records the height of the tree a level returns, refusing a tree that would
// reach deeper than the limit below the levels that enclose it.
void set_height(ExprCursor& cursor, std::size_t height) {
    if (cursor.depth + height > max_nesting_depth) throw XPathNestingError();
    cursor.height = height;
}

// A binary node over a left chain of height `left_height` and the right
// operand just read (its height is in the cursor).
ExprPtr extend_chain(ExprCursor& cursor, BinaryOp op, ExprPtr left, std::size_t& left_height, ExprPtr right) {
    left_height = 1 + std::max(left_height, cursor.height);
    set_height(cursor, left_height);
    return make_binary(op, std::move(left), std::move(right));
}

// The path text collected from the bytes at `start` up to the cursor. With a
// report, it is compiled as evaluation will compile it, for what it leaves
// unread.
ExprPtr path_text_node(ExprCursor& cursor, std::size_t start, std::string text) {
    set_height(cursor, path_text_nesting_bound(text));
    ExprPtr node = make_path_text(std::move(text));
    if (cursor.unread) {
        const UnreadReport inner(*cursor.unread, cursor.input.substr(start, cursor.pos - start), node->path_text);
        compile_query(node->path_text, &inner);
    }
    return node;
}

// Copies a bracketed part, '[' at the cursor, up to and including the ']'
// that brings the bracket count back to zero; quotes are not special. Without
// that ']' the copy takes the rest of the text.
void copy_bracketed(ExprCursor& cursor, std::string& text) {
    const std::string_view input = cursor.input;
    const std::size_t start = cursor.pos;
    std::size_t depth = 0;
    std::size_t i = start;
    for (; i < input.size(); ++i) {
        if (input[i] == '[') {
            ++depth;
        } else if (input[i] == ']' && --depth == 0) {
            ++i;
            break;
        }
    }
    text.append(input.substr(start, i - start));
    cursor.pos = i;
}

// After a step's name: "(" and a directly following ")" belong to it, as in "text()".
void append_call_parentheses(ExprCursor& cursor, std::string& text) {
    if (!next_is(cursor, '(')) return;
    text += '(';
    ++cursor.pos;
    if (next_is(cursor, ')')) {
        text += ')';
        ++cursor.pos;
    }
}

// '/' at the cursor. Whitespace between the parts is dropped, and a step
// carries at most one bracketed part.
std::string collect_absolute_path(ExprCursor& cursor) {
    std::string text = "/";
    ++cursor.pos;
    if (next_is(cursor, '/')) {
        text += '/';
        ++cursor.pos;
    }
    while (!at_end(cursor)) {
        const char c = cursor.input[cursor.pos];
        if (c == ')' || c == ',' || c == ']') break;
        skip_whitespace(cursor);
        if (at_end(cursor)) break;
        if (next_is(cursor, '@')) {
            text += '@';
            ++cursor.pos;
        }
        if (next_is(cursor, '*')) {
            text += '*';
            ++cursor.pos;
        } else {
            const std::string_view name = scan_name_view(cursor);
            if (name.empty()) break;
            text += name;
            append_call_parentheses(cursor, text);
        }
        skip_whitespace(cursor);
        if (at_end(cursor)) break;
        if (next_is(cursor, '[')) copy_bracketed(cursor, text);
        skip_whitespace(cursor);
        if (!next_is(cursor, '/')) break;
        text += '/';
        ++cursor.pos;
        if (next_is(cursor, '/')) {
            text += '/';
            ++cursor.pos;
        }
    }
    return text;
}

// The first name has been read, and the white space after it skipped. No
// white space is skipped from here on, and a step may carry several
// bracketed parts.
std::string collect_relative_path(ExprCursor& cursor, std::string_view first_name) {
    std::string text(first_name);
    while (!at_end(cursor)) {
        const char c = cursor.input[cursor.pos];
        if (c == '/') {
            text += '/';
            ++cursor.pos;
            if (next_is(cursor, '/')) {
                text += '/';
                ++cursor.pos;
            }
            if (next_is(cursor, '@')) {
                text += '@';
                ++cursor.pos;
            }
            const std::string_view name = scan_name_view(cursor);
            if (!name.empty()) {
                text += name;
                append_call_parentheses(cursor, text);
            } else if (next_is(cursor, '*')) {
                text += '*';
                ++cursor.pos;
            }
        } else if (c == '[') {
            copy_bracketed(cursor, text);
        } else {
            break;
        }
    }
    return text;
}

// The name and the white space after it have been read; '(' at the cursor.
ExprPtr parse_function_call(ExprCursor& cursor, std::string_view name) {
    ExprPtr call = make_node();
    call->kind = ExprKind::FunctionCall;
    call->function_name = std::string(name);
    std::size_t height = 0;
    {
        NestedLevel level(cursor);
        ++cursor.pos;
        skip_whitespace(cursor);
        if (next_is(cursor, ')')) {
            ++cursor.pos;
        } else {
            for (;;) {
                call->operands.push_back(parse_or(cursor));
                height = std::max(height, cursor.height);
                if (!next_is(cursor, ',')) break;
                ++cursor.pos;
                cursor.stalled = false;
                skip_whitespace(cursor);
            }
            skip_whitespace(cursor);
            if (next_is(cursor, ')')) {
                ++cursor.pos;
                cursor.stalled = false;
            }
        }
    }
    set_height(cursor, height + 1);
    if (cursor.unread && find_function(name) == Function::Unknown) {
        const std::size_t start = static_cast<std::size_t>(name.data() - cursor.input.data());
        cursor.unread->add(cursor.input.substr(start, cursor.pos - start));
    }
    return call;
}

ExprPtr leaf(ExprCursor& cursor, ExprKind kind) {
    ExprPtr node = make_node();
    node->kind = kind;
    cursor.height = 0;
    return node;
}

}  // namespace

ExprPtr parse_expression(std::string_view text) {
    ExprCursor cursor;
    cursor.input = text;
    return parse_or(cursor);
}

namespace {

// The "or" and "and" levels: operands of the next level joined by any number
// of one keyword operator, left-associative.
ExprPtr parse_keyword_chain(ExprCursor& cursor, std::string_view keyword, BinaryOp op,
                            ExprPtr (*parse_operand)(ExprCursor&)) {
    ExprPtr left = parse_operand(cursor);
    std::size_t height = cursor.height;
    while (!cursor.stalled) {
        skip_whitespace(cursor);
        if (!at_keyword(cursor, keyword)) break;
        cursor.pos += keyword.size();
        skip_whitespace(cursor);
        ExprPtr right = parse_operand(cursor);
        left = extend_chain(cursor, op, std::move(left), height, std::move(right));
    }
    cursor.height = height;
    return left;
}

}  // namespace

ExprPtr parse_or(ExprCursor& cursor) { return parse_keyword_chain(cursor, "or", BinaryOp::Or, &parse_and); }

ExprPtr parse_and(ExprCursor& cursor) {
    return parse_keyword_chain(cursor, "and", BinaryOp::And, &parse_comparison);
}

ExprPtr parse_comparison(ExprCursor& cursor) {
    ExprPtr left = parse_additive(cursor);
    if (cursor.stalled) return left;
    skip_whitespace(cursor);
    if (at_end(cursor)) return left;
    const std::string_view input = cursor.input;
    const char c = input[cursor.pos];
    // Only compared with '=', '<', '>' and '/', so a stand-in for "no byte" is safe.
    const char n = cursor.pos + 1 < input.size() ? input[cursor.pos + 1] : '\0';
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
    skip_whitespace(cursor);
    ExprPtr right = parse_additive(cursor);
    ExprPtr node = extend_chain(cursor, op, std::move(left), height, std::move(right));
    cursor.height = height;
    return node;
}

ExprPtr parse_additive(ExprCursor& cursor) {
    ExprPtr left = parse_multiplicative(cursor);
    std::size_t height = cursor.height;
    while (!cursor.stalled) {
        skip_whitespace(cursor);
        if (at_end(cursor)) break;
        const std::string_view input = cursor.input;
        BinaryOp op;
        if (input[cursor.pos] == '+') {
            op = BinaryOp::Add;
        } else if (input[cursor.pos] == '-' && cursor.pos + 1 < input.size() && input[cursor.pos + 1] != '-') {
            op = BinaryOp::Subtract;
        } else {
            break;
        }
        ++cursor.pos;
        skip_whitespace(cursor);
        ExprPtr right = parse_multiplicative(cursor);
        left = extend_chain(cursor, op, std::move(left), height, std::move(right));
    }
    cursor.height = height;
    return left;
}

ExprPtr parse_multiplicative(ExprCursor& cursor) {
    ExprPtr left = parse_unary(cursor);
    std::size_t height = cursor.height;
    while (!cursor.stalled) {
        skip_whitespace(cursor);
        BinaryOp op;
        std::size_t length = 3;
        if (next_is(cursor, '*')) {
            op = BinaryOp::Multiply;
            length = 1;
        } else if (at_keyword(cursor, "div")) {
            op = BinaryOp::Divide;
        } else if (at_keyword(cursor, "mod")) {
            op = BinaryOp::Modulo;
        } else {
            break;
        }
        cursor.pos += length;
        skip_whitespace(cursor);
        ExprPtr right = parse_unary(cursor);
        left = extend_chain(cursor, op, std::move(left), height, std::move(right));
    }
    cursor.height = height;
    return left;
}

ExprPtr parse_unary(ExprCursor& cursor) {
    skip_whitespace(cursor);
    if (!next_is(cursor, '-')) return parse_primary(cursor);
    ++cursor.pos;
    skip_whitespace(cursor);
    ExprPtr negation = make_node();
    negation->kind = ExprKind::Negation;
    {
        NestedLevel level(cursor);
        // A primary, not another unary: "--3" is no double negation.
        negation->operands.push_back(parse_primary(cursor));
    }
    set_height(cursor, cursor.height + 1);
    return negation;
}

ExprPtr parse_primary(ExprCursor& cursor) {
    skip_whitespace(cursor);
    if (at_end(cursor)) {
        cursor.operand_missing = true;
        return leaf(cursor, ExprKind::NumberLiteral);
    }
    const std::string_view input = cursor.input;
    const std::size_t start = cursor.pos;
    const char c = input[start];
    if (c == '(') {
        ExprPtr inner;
        {
            NestedLevel level(cursor);
            ++cursor.pos;
            inner = parse_or(cursor);
            skip_whitespace(cursor);
            if (next_is(cursor, ')')) {
                ++cursor.pos;
                cursor.stalled = false;
            }
        }
        set_height(cursor, cursor.height + 1);
        return inner;
    }
    if (c == '\'' || c == '"') {
        ExprPtr literal = leaf(cursor, ExprKind::StringLiteral);
        const std::size_t start = cursor.pos + 1;
        const std::size_t close = input.find(c, start);
        const std::size_t stop = close == std::string_view::npos ? input.size() : close;
        literal->literal_text = std::string(input.substr(start, stop - start));
        cursor.pos = close == std::string_view::npos ? input.size() : close + 1;
        return literal;
    }
    if (is_digit(c)) {
        ExprPtr number = leaf(cursor, ExprKind::NumberLiteral);
        number->number = parse_number(cursor);
        return number;
    }
    if (c == '@') {
        ExprPtr attribute = leaf(cursor, ExprKind::AttributeRef);
        ++cursor.pos;
        if (next_is(cursor, '*')) {
            ++cursor.pos;
            attribute->literal_text = "*";
        } else {
            attribute->literal_text = std::string(scan_name_view(cursor));
        }
        return attribute;
    }
    if (c == '/') return path_text_node(cursor, start, collect_absolute_path(cursor));
    if (is_letter(c) || c == '_' || is_high_byte(c)) {
        const std::string_view name = scan_name_view(cursor);
        skip_whitespace(cursor);
        if (next_is(cursor, '(')) return parse_function_call(cursor, name);
        return path_text_node(cursor, start, collect_relative_path(cursor, name));
    }
    if (c == '.') {
        const char n = cursor.pos + 1 < input.size() ? input[cursor.pos + 1] : '\0';
        if (n == '.') {
            cursor.pos += 2;
            return path_text_node(cursor, start, "..");
        }
        if (is_digit(n)) {
            ExprPtr number = leaf(cursor, ExprKind::NumberLiteral);
            number->number = parse_number(cursor);
            return number;
        }
        ++cursor.pos;
        return path_text_node(cursor, start, ".");
    }
    // A byte that starts no primary: an empty literal, and nothing consumed.
    cursor.stalled = true;
    cursor.operand_missing = true;
    return leaf(cursor, ExprKind::StringLiteral);
}

std::string scan_name(ExprCursor& cursor) { return std::string(scan_name_view(cursor)); }

double parse_number(ExprCursor& cursor) {
    const std::size_t start = cursor.pos;
    while (!at_end(cursor) && is_digit(cursor.input[cursor.pos])) ++cursor.pos;
    if (next_is(cursor, '.')) {
        ++cursor.pos;
        while (!at_end(cursor) && is_digit(cursor.input[cursor.pos])) ++cursor.pos;
    }
    // The bytes passed over are a complete decimal literal, so the longest
    // prefix the conversion accepts is all of them.
    double value = 0.0;
    if (read_number(cursor.input.substr(start, cursor.pos - start), value) != NumberRead::Ok) return 0.0;
    return value;
}

}  // namespace larkspin::xpath
