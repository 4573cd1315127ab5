/*
 * Compiles the text of an XPath 1.0 expression into a QueryTree. The lexer first cuts the whole
 * text into a vector of tokens, deciding what a name or "*" means from the token before it and,
 * for names, from the characters after it. The parser then walks that vector by recursive descent
 * and adds nodes bottom up, so children exist before the node that lists them. Heights and static
 * types, kept in vectors parallel to the nodes, let it refuse over-deep nesting and misplaced
 * operands while building. The finished tree goes through analyse() last. Names and literals in
 * the tree are views of the query text, which therefore has to outlive it.
 */
#include "xpath/standard_compile.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/char_class.h"
#include "core/namespaces.h"
#include "xpath/analyse.h"
#include "xpath/functions.h"
#include "xpath/nesting.h"
#include "xpath/standard_value.h"

namespace larkspin::xpath {

namespace {

// --- tokens (section 3.7) ----------------------------------------------------------

enum class Tok : std::uint8_t {
    // The lexer ends its vector with exactly one of these, so the parser can look ahead without
    // testing for the end of the vector.
    End,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Dot,
    DotDot,
    At,
    Comma,
    ColonColon,
    NameTest,      // "*", "p:*", "name" or "p:name"
    NodeType,      // comment, text, processing-instruction, node; before "("
    FunctionName,  // any other name before "("
    AxisName,      // a name before "::"
    Literal,
    Number,
    Variable,
    // Operators.
    And,
    Or,
    Mod,
    Div,
    Multiply,
    Slash,
    DoubleSlash,
    Pipe,
    Plus,
    Minus,
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
};

// The views point into the query text, not into the token, so tokens can be copied freely and
// their views handed on to tree nodes.
struct Token {
    Tok kind = Tok::End;
    std::size_t offset = 0;
    std::string_view text;    // as written; a literal's without its quotes
    std::string_view prefix;  // a name's prefix, empty without one
    std::string_view local;   // a name's local part; "*" for a wildcard
    double number = 0.0;
};

// Names a token for an error message. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a Tok is added; kinds that break are quoted as written.
std::string describe(const Token& token) {
    switch (token.kind) {
        case Tok::End: return "the end of the query";
        case Tok::Literal: return "a literal";
        case Tok::Number: return "the number " + std::string(token.text);
        case Tok::LParen: case Tok::RParen: case Tok::LBracket: case Tok::RBracket: case Tok::Dot:
        case Tok::DotDot: case Tok::At: case Tok::Comma: case Tok::ColonColon: case Tok::NameTest:
        case Tok::NodeType: case Tok::FunctionName: case Tok::AxisName: case Tok::Variable: case Tok::And:
        case Tok::Or: case Tok::Mod: case Tok::Div: case Tok::Multiply: case Tok::Slash: case Tok::DoubleSlash:
        case Tok::Pipe: case Tok::Plus: case Tok::Minus: case Tok::Equal: case Tok::NotEqual: case Tok::Less:
        case Tok::LessOrEqual: case Tok::Greater: case Tok::GreaterOrEqual: break;
    }
    return "'" + std::string(token.text) + "'";
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // White space is skipped before the end is tested too, so the End token's offset is the length
    // of the text even after trailing blanks.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        while (true) {
            skip_space();
            // The pointer into `out` is used only during this call; the push_back that follows may
            // move the tokens.
            Token token = next(out.empty() ? nullptr : &out.back());
            out.push_back(token);
            if (token.kind == Tok::End) return out;
        }
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && has_class(text_[pos_], kWhitespace)) ++pos_;
    }
    // Reading past the end gives NUL, which equals none of the delimiters it is compared with, so
    // lookahead needs no bounds checks.
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    // Takes `length` bytes at the cursor. The offset and text are recorded before pos_ moves; for
    // End the position is the text's size, where an empty substr is still valid.
    Token make(Tok kind, std::size_t length) {
        Token token;
        token.kind = kind;
        token.offset = pos_;
        token.text = text_.substr(pos_, length);
        pos_ += length;
        return token;
    }

    // The end of the NCName starting at `from`. Returns `from` itself when no name starts there,
    // which callers test to detect a missing name.
    std::size_t name_end(std::size_t from) const {
        std::size_t end = from;
        if (end < text_.size() && has_class(text_[end], kNCNameStart)) {
            while (end < text_.size() && has_class(text_[end], kNCNameChar)) ++end;
        }
        return end;
    }

    // Section 3.7: after a token that can end an operand, "*" multiplies and
    // a name is an operator name.
    static bool operand_ended(const Token* previous) {
        // At the start of the query an operand is still due, so "*" is a wildcard and "div" an
        // element name.
        if (previous == nullptr) return false;
        switch (previous->kind) {
            case Tok::At: case Tok::ColonColon: case Tok::LParen: case Tok::LBracket: case Tok::Comma:
            // The operators.
            case Tok::And: case Tok::Or: case Tok::Mod: case Tok::Div: case Tok::Multiply: case Tok::Slash:
            case Tok::DoubleSlash: case Tok::Pipe: case Tok::Plus: case Tok::Minus: case Tok::Equal:
            case Tok::NotEqual: case Tok::Less: case Tok::LessOrEqual: case Tok::Greater:
            case Tok::GreaterOrEqual: return false;
            // The answer for NodeType, FunctionName and AxisName decides nothing: they are made
            // only when "(" or "::" follows, and neither of those depends on the previous token.
            case Tok::End: case Tok::RParen: case Tok::RBracket: case Tok::Dot: case Tok::DotDot:
            case Tok::NameTest: case Tok::NodeType: case Tok::FunctionName: case Tok::AxisName: case Tok::Literal:
            case Tok::Number: case Tok::Variable: return true;
        }
        return true;
    }

    // Reads one token at the cursor, with white space already skipped. `previous` matters only for
    // "*" and for names.
    Token next(const Token* previous) {
        if (pos_ >= text_.size()) return make(Tok::End, 0);
        const char c = text_[pos_];
        const char n = at(pos_ + 1);
        switch (c) {
            case '(': return make(Tok::LParen, 1);
            case ')': return make(Tok::RParen, 1);
            case '[': return make(Tok::LBracket, 1);
            case ']': return make(Tok::RBracket, 1);
            case '@': return make(Tok::At, 1);
            case ',': return make(Tok::Comma, 1);
            case '|': return make(Tok::Pipe, 1);
            case '+': return make(Tok::Plus, 1);
            case '-': return make(Tok::Minus, 1);
            case '=': return make(Tok::Equal, 1);
            // The longer token wins here and for "<=" and ">=": "//" is one DoubleSlash, while "/
            // /" is two Slash tokens, which the parser refuses.
            case '/': return n == '/' ? make(Tok::DoubleSlash, 2) : make(Tok::Slash, 1);
            case '<': return n == '=' ? make(Tok::LessOrEqual, 2) : make(Tok::Less, 1);
            case '>': return n == '=' ? make(Tok::GreaterOrEqual, 2) : make(Tok::Greater, 1);
            case '!':
                if (n == '=') return make(Tok::NotEqual, 2);
                // The offset is that of the byte where "=" was due, which is the text's length
                // when "!" comes last.
                throw XPathError("expected '=' after '!'", pos_ + 1);
            // name() consumes the colon of a QName itself, so a single one met here belongs to no
            // name, like the second in "a:b:c".
            case ':':
                if (n == ':') return make(Tok::ColonColon, 2);
                throw XPathError("unexpected ':'", pos_);
            case '\'':
            case '"': {
                // A literal runs to the next quote of the same kind. There is no escape, and the
                // other kind of quote is ordinary content.
                const std::size_t close = text_.find(c, pos_ + 1);
                if (close == std::string_view::npos) {
                    throw XPathError(std::string("expected the closing ") + c + " of the literal opened at " +
                                         std::to_string(pos_),
                                     text_.size());
                }
                Token token = make(Tok::Literal, close + 1 - pos_);
                // make() took both quotes and moved the cursor past them; only the text is
                // narrowed. For 'ab' opened at 4, close is 7, so the token spans 4 bytes and its
                // text is the 2 bytes from 5. An empty literal gives an empty view.
                token.text = text_.substr(token.offset + 1, close - token.offset - 1);
                return token;
            }
            case '*':
                // In "a * *" the first star follows a name test and multiplies; the second follows
                // that operator and is a wildcard.
                if (operand_ended(previous)) return make(Tok::Multiply, 1);
                {
                    Token token = make(Tok::NameTest, 1);
                    token.local = token.text;
                    return token;
                }
            case '$': {
                // The name has to touch the "$": in "$ x" qname_end returns its starting point and
                // the variable is refused.
                const std::size_t end = qname_end(pos_ + 1);
                if (end == pos_ + 1) throw XPathError("expected a variable name after '$'", pos_ + 1);
                Token token = make(Tok::Variable, end - pos_);
                // The prefix stays inside local: "$p:x" gives "p:x" with an empty prefix, so no
                // namespace is looked up for a variable.
                token.local = token.text.substr(1);
                return token;
            }
            case '.':
                // ".." is tested before a digit is looked for, so "..5" reads as DotDot and then
                // 5, while ".5" is a number.
                if (n == '.') return make(Tok::DotDot, 2);
                if (!has_class(n, kDigit)) return make(Tok::Dot, 1);
                return number();
            default: break;
        }
        if (has_class(c, kDigit)) return number();
        if (has_class(c, kNCNameStart)) return name(previous);
        throw XPathError("unexpected character '" + std::string(1, c) + "'", pos_);
    }

    // A QName's end from `from`: NCName, or NCName ':' NCName.
    std::size_t qname_end(std::size_t from) const {
        const std::size_t end = name_end(from);
        // A "::" is not the colon of a QName, so for "p::x" the end is after "p".
        if (end == from || at(end) != ':' || at(end + 1) == ':') return end;
        const std::size_t local_end = name_end(end + 1);
        // With no name after the colon the QName ends before it, and the colon left behind is
        // refused when the next token is read.
        return local_end == end + 1 ? end : local_end;
    }

    // Digits with an optional fraction. Callers ensure a digit at the cursor or just after a
    // leading dot, so "1.", ".5" and "1.5" all pass. There is no sign, since "-" is its own token,
    // and no exponent: "1e3" stops after "1", and then "e3" is refused where an operator is due.
    Token number() {
        std::size_t end = pos_;
        while (has_class(at(end), kDigit)) ++end;
        if (at(end) == '.') {
            ++end;
            while (has_class(at(end), kDigit)) ++end;
        }
        Token token = make(Tok::Number, end - pos_);
        token.number = standard_string_to_number(token.text);
        return token;
    }

    // Reads a name by its position: an operator word after an operand, otherwise a name test,
    // axis, function or node type. In "div div div" only the middle word is the operator.
    Token name(const Token* previous) {
        const std::size_t start = pos_;
        const std::size_t first_end = name_end(start);
        if (operand_ended(previous)) {
            // The whole NCName has to be the operator word: "a div b" divides, whereas "a divb" is
            // refused.
            const std::string_view word = text_.substr(start, first_end - start);
            Tok kind;
            if (word == "and") {
                kind = Tok::And;
            } else if (word == "or") {
                kind = Tok::Or;
            } else if (word == "mod") {
                kind = Tok::Mod;
            } else if (word == "div") {
                kind = Tok::Div;
            } else {
                throw XPathError("expected an operator, found '" + std::string(word) + "'", start);
            }
            return make(kind, word.size());
        }
        Token token;
        token.offset = start;
        std::size_t end = first_end;
        token.local = text_.substr(start, first_end - start);
        if (at(first_end) == ':' && at(first_end + 1) == '*') {
            end = first_end + 2;
            // The prefix has to be saved before local is overwritten, because both come from the
            // same first name. The branch below keeps the same order.
            token.prefix = token.local;
            token.local = "*";
        } else if (at(first_end) == ':' && at(first_end + 1) != ':') {
            // A "::" was ruled out above, so this colon has to be a QName's, and a missing local
            // part is an error here instead of a shorter name.
            const std::size_t local_end = name_end(first_end + 1);
            if (local_end == first_end + 1) throw XPathError("expected a local name after ':'", first_end + 1);
            token.prefix = token.local;
            token.local = text_.substr(first_end + 1, local_end - first_end - 1);
            end = local_end;
        }
        token.text = text_.substr(start, end - start);
        pos_ = end;
        // White space may stand between a name and its "(" or "::", so "text ()" is still a node
        // type. Only `look` moves; the cursor stays right after the name.
        std::size_t look = end;
        while (look < text_.size() && has_class(text_[look], kWhitespace)) ++look;
        const bool wildcard = token.local == "*";
        if (at(look) == '(' && !wildcard) {
            // A prefixed name is never a node type: "p:text(" becomes a FunctionName, which call()
            // keeps away from the function library.
            const bool node_type = token.prefix.empty() && (token.local == "comment" || token.local == "text" ||
                                                            token.local == "processing-instruction" ||
                                                            token.local == "node");
            token.kind = node_type ? Tok::NodeType : Tok::FunctionName;
        } else if (at(look) == ':' && at(look + 1) == ':' && token.prefix.empty() && !wildcard) {
            token.kind = Tok::AxisName;
        } else {
            token.kind = Tok::NameTest;
        }
        return token;
    }

    std::string_view text_;
    // The first byte that no token has taken yet.
    std::size_t pos_ = 0;
};

// --- the parser --------------------------------------------------------------------

const char* type_name(StaticType type) {
    switch (type) {
        case StaticType::NodeSet: return "a node-set";
        case StaticType::String: return "a string";
        case StaticType::Number: return "a number";
        case StaticType::Boolean: return "a boolean";
        case StaticType::Any: break;
    }
    return "a value";
}

struct BinaryLevel {
    BinaryOp op;
    int precedence;
};

// The binary operator a token stands for, with its precedence (section 3:
// or, and, equality, relational, additive, multiplicative, lowest first).
bool binary_operator(Tok kind, BinaryLevel& level) {
    // On false `level` is left untouched, so it may be read only after a true result.
    switch (kind) {
        case Tok::Or: level = {BinaryOp::Or, 1}; return true;
        case Tok::And: level = {BinaryOp::And, 2}; return true;
        case Tok::Equal: level = {BinaryOp::Equal, 3}; return true;
        case Tok::NotEqual: level = {BinaryOp::NotEqual, 3}; return true;
        case Tok::Less: level = {BinaryOp::Less, 4}; return true;
        case Tok::LessOrEqual: level = {BinaryOp::LessOrEqual, 4}; return true;
        case Tok::Greater: level = {BinaryOp::Greater, 4}; return true;
        case Tok::GreaterOrEqual: level = {BinaryOp::GreaterOrEqual, 4}; return true;
        case Tok::Plus: level = {BinaryOp::Add, 5}; return true;
        case Tok::Minus: level = {BinaryOp::Subtract, 5}; return true;
        case Tok::Multiply: level = {BinaryOp::Multiply, 6}; return true;
        case Tok::Div: level = {BinaryOp::Divide, 6}; return true;
        case Tok::Mod: level = {BinaryOp::Modulo, 6}; return true;
        // "|" and the slashes also join operands but count as none here: the methods below unary()
        // consume them, so they bind tighter than every operator in this table.
        case Tok::End: case Tok::LParen: case Tok::RParen: case Tok::LBracket: case Tok::RBracket: case Tok::Dot:
        case Tok::DotDot: case Tok::At: case Tok::Comma: case Tok::ColonColon: case Tok::NameTest:
        case Tok::NodeType: case Tok::FunctionName: case Tok::AxisName: case Tok::Literal: case Tok::Number:
        case Tok::Variable: case Tok::Slash: case Tok::DoubleSlash: case Tok::Pipe: return false;
    }
    return false;
}

StaticType binary_type(BinaryOp op) {
    // Rests on the order of BinaryOp's enumerators: those up to Modulo give numbers, those after
    // it booleans. A new operator has to be placed on the matching side.
    return op <= BinaryOp::Modulo ? StaticType::Number : StaticType::Boolean;
}

// One method per grammar level, from expression() down to step() and primary(). Each leaves the
// cursor on the first token it did not use. The tree and the namespaces are held by reference and
// have to outlive the parser. tokens_ does not change after construction, so references to tokens
// stay valid while the cursor moves.
class Parser {
public:
    // The text is lexed in full here, so a malformed token anywhere is reported before any grammar
    // error, even one that stands earlier in the query.
    Parser(QueryTree& tree, std::string_view text, const NamespaceBindings& namespaces)
        : tree_(tree), namespaces_(namespaces), tokens_(Lexer(text).tokens()) {
        // Most tokens make a node, and each node but the root is one link:
        // room for as many as there are tokens spares most of the
        // reallocations of growing these vectors a node at a time, which
        // callgrind put at a quarter of each bench_xpath.py item query's compile.
        tree_.nodes.reserve(tokens_.size());
        tree_.links.reserve(tokens_.size());
        heights_.reserve(tokens_.size());
        types_.reserve(tokens_.size());
    }

    // expression() stops at the first token it cannot use, so anything but End there is left over:
    // "(a))" is refused at its last parenthesis.
    NodeId parse() {
        const NodeId root = expression();
        if (peek().kind != Tok::End) {
            throw XPathError("unexpected " + describe(peek()) + " after the end of the expression", peek().offset);
        }
        return root;
    }

    // The greatest sum of open levels and node height that add() has met; it becomes the tree's
    // depth.
    std::size_t deepest() const { return deepest_; }

private:
    // Clamped to the last token, so looking past the end keeps giving End.
    const Token& peek(std::size_t ahead = 0) const {
        return tokens_[std::min(index_ + ahead, tokens_.size() - 1)];
    }
    // Returns the token it steps over. On End the cursor stays put, so repeated calls are
    // harmless.
    const Token& advance() { return tokens_[index_ < tokens_.size() - 1 ? index_++ : index_]; }
    bool accept(Tok kind) {
        if (peek().kind != kind) return false;
        advance();
        return true;
    }

    // A node whose height (itself and the levels below it) stays within the
    // nesting limit together with the levels open around it.
    NodeId add(TreeKind kind, const std::vector<NodeId>& children, StaticType type, std::size_t offset) {
        // A leaf has height 1, and a parent stands one above its tallest child, so the children
        // have to be added first.
        std::size_t height = 1;
        for (const NodeId child : children) height = std::max(height, heights_[child] + 1);
        // Levels around the node and levels below it are summed. With depth_ at 1, the addition in
        // "(1 + 2)" has height 2 and reaches level 3. The check comes before the node is added, so
        // a refusal leaves the tree and the two vectors in step.
        if (depth_ + height > max_nesting_depth) throw XPathNestingError();
        deepest_ = std::max(deepest_, depth_ + height);
        const NodeId id = tree_.add(kind, children.data(), children.size());
        tree_.nodes[id].offset = static_cast<std::uint32_t>(offset);
        // Both vectors grow by one entry for each node, which is what lets a NodeId index them. A
        // node put in the tree without going through here would shift every later entry.
        heights_.push_back(height);
        types_.push_back(type);
        return id;
    }

    StaticType type_of(NodeId id) const { return types_[id]; }

    // Refuses an operand that is known not to give a node-set.
    void require_node_set(NodeId id, const char* what, std::size_t offset) const {
        // Any passes because the type is known only when the query runs: "$x/a" compiles, while
        // "1/a" is refused here.
        const StaticType type = type_of(id);
        if (type == StaticType::NodeSet || type == StaticType::Any) return;
        throw XPathError(std::string(what) + " needs a node-set, but this gives " + type_name(type), offset);
    }

    NodeId expression() { return binary(1); }

    // Precedence climbing: operators at `min_precedence` or above, left-associative.
    NodeId binary(int min_precedence) {
        NodeId left = unary();
        BinaryLevel level{};
        while (binary_operator(peek().kind, level) && level.precedence >= min_precedence) {
            const std::size_t offset = advance().offset;
            // The right operand takes only tighter operators, and equal ones return to this loop.
            // In "1 - 2 - 3" the recursive call yields just 2, so the result is (1 - 2) - 3; in "1
            // + 2 * 3" it yields the product.
            const NodeId right = binary(level.precedence + 1);
            const NodeId operation = add(TreeKind::BinaryOperation, {left, right}, binary_type(level.op), offset);
            // The node is reached by index after add(), since adding nodes can move the vector and
            // leave an earlier reference dangling.
            tree_.nodes[operation].code = static_cast<std::uint8_t>(level.op);
            left = operation;
        }
        return left;
    }

    // Minus signs bind tighter than "*" and looser than "|": "-a * b" is (-a) * b, and "-a | b"
    // negates the union. They are collected in a loop, so a long run of them does not recurse;
    // add() still counts one level for each.
    NodeId unary() {
        std::vector<std::size_t> minuses;
        while (peek().kind == Tok::Minus) minuses.push_back(advance().offset);
        NodeId operand = union_expression();
        // The sign nearest the operand is applied first. For "--a" the offsets are 0 and 1, so the
        // inner negation gets offset 1 and the outer one 0.
        for (std::size_t i = minuses.size(); i-- > 0;) {
            operand = add(TreeKind::Negation, {operand}, StaticType::Number, minuses[i]);
        }
        return operand;
    }

    NodeId union_expression() {
        const std::size_t offset = peek().offset;
        const NodeId first = path_expression();
        // A lone operand is returned as it is, of any type; the node-set rule applies only once a
        // "|" is seen.
        if (peek().kind != Tok::Pipe) return first;
        require_node_set(first, "'|'", offset);
        std::vector<NodeId> members{first};
        while (peek().kind == Tok::Pipe) {
            advance();
            const std::size_t member_offset = peek().offset;
            members.push_back(path_expression());
            require_node_set(members.back(), "'|'", member_offset);
        }
        // All members hang from a single node, so "a | b | c" adds one level and not two.
        return add(TreeKind::Union, members, StaticType::NodeSet, offset);
    }

    // The kinds primary() can handle; path_expression() relies on this test before calling it.
    // NodeType is absent because "text()" begins a step, not a function call.
    static bool starts_primary(Tok kind) {
        return kind == Tok::Variable || kind == Tok::LParen || kind == Tok::Literal || kind == Tok::Number ||
               kind == Tok::FunctionName;
    }
    static bool starts_step(Tok kind) {
        return kind == Tok::NameTest || kind == Tok::NodeType || kind == Tok::AxisName || kind == Tok::At ||
               kind == Tok::Dot || kind == Tok::DotDot;
    }

    // A primary with neither predicate nor step after it comes back unwrapped. Otherwise the
    // primary is child 0 of a Filter, a PathFrom or both, with "(a)[1]/b" giving a PathFrom over a
    // Filter.
    NodeId path_expression() {
        const Token& first = peek();
        if (!starts_primary(first.kind)) return location_path();
        const std::size_t offset = first.offset;
        NodeId start = primary();
        // These predicates filter the value of the whole primary. In "(//a)[1]" the "[1]" goes to
        // the Filter, whereas in "//a[1]" step() takes it for the single step.
        if (peek().kind == Tok::LBracket) {
            require_node_set(start, "a predicate", peek().offset);
            std::vector<NodeId> children{start};
            predicates(children);
            start = add(TreeKind::Filter, children, StaticType::NodeSet, offset);
        }
        if (peek().kind != Tok::Slash && peek().kind != Tok::DoubleSlash) return start;
        require_node_set(start, "a path step", peek().offset);
        std::vector<NodeId> children{start};
        relative_steps(children, true);
        return add(TreeKind::PathFrom, children, StaticType::NodeSet, offset);
    }

    NodeId location_path() {
        const Token& first = peek();
        std::vector<NodeId> steps;
        bool absolute = false;
        if (first.kind == Tok::Slash) {
            advance();
            absolute = true;
            // Steps are optional after "/", so "/" alone gives an absolute path with no children,
            // and "/ | a" is a valid union.
            if (starts_step(peek().kind)) relative_steps(steps, false);
        } else if (first.kind == Tok::DoubleSlash) {
            absolute = true;
            // The "//" is left unread so that relative_steps() meets it as a separator and inserts
            // the descendant step. Unlike "/", it needs a step after it.
            relative_steps(steps, true);
        } else if (starts_step(first.kind)) {
            relative_steps(steps, false);
        } else {
            // A missing operand ends up here as well: "1 +" reports the end of the query.
            throw XPathError("expected an expression, found " + describe(first), first.offset);
        }
        const NodeId path = add(TreeKind::Path, steps, StaticType::NodeSet, first.offset);
        // Code 1 marks an absolute path, the only thing that tells "/a" from "a" in the tree.
        tree_.nodes[path].code = absolute ? 1 : 0;
        return path;
    }

    // Steps separated by "/" and "//", appended to `steps`; with
    // `after_separator` the cursor stands on the first separator.
    void relative_steps(std::vector<NodeId>& steps, bool after_separator) {
        if (!after_separator) steps.push_back(step());
        while (peek().kind == Tok::Slash || peek().kind == Tok::DoubleSlash) {
            const Token& separator = advance();
            if (!starts_step(peek().kind)) {
                throw XPathError("expected a step after '" + std::string(separator.text) + "', found " +
                                     describe(peek()),
                                 peek().offset);
            }
            if (separator.kind == Tok::DoubleSlash) {
                // descendant-or-self::node() before the step, marked for the
                // analysis pass, which joins the two where the step's
                // predicates allow it (xpath/analyse.h). Made after the step,
                // as it always has been, so that trees keep their layout.
                const NodeId next = step();
                const NodeId any = add(TreeKind::Step, {}, StaticType::NodeSet, separator.offset);
                // This reference is good only until the next add(), which may move the nodes.
                TreeNode& any_node = tree_.nodes[any];
                any_node.code = static_cast<std::uint8_t>(Axis::DescendantOrSelf);
                any_node.test = NodeTest::Node;
                any_node.marks = kDoubleSlash;
                // The list follows path order, not the order of creation. In "a//b" the ids are 0
                // for a, 1 for b and 2 for the inserted step, and the list is 0, 2, 1.
                steps.push_back(any);
                steps.push_back(next);
            } else {
                steps.push_back(step());
            }
        }
    }

    std::string_view uri_of_prefix(const Token& name) const {
        // Tested before the bindings, so "xml" works undeclared and a caller's binding cannot
        // replace it.
        if (name.prefix == "xml") return kXmlNamespace;
        for (const auto& [prefix, uri] : namespaces_.prefixes) {
            if (prefix == name.prefix) return uri;
        }
        throw XPathError("undeclared namespace prefix '" + std::string(name.prefix) + "'", name.offset);
    }

    // Reads one step with its predicates. Callers check starts_step() first, except that a step
    // opening a relative path was checked by location_path().
    NodeId step() {
        const Token& first = peek();
        const std::size_t offset = first.offset;
        if (first.kind == Tok::Dot || first.kind == Tok::DotDot) {
            // No predicates are read after "." or "..", so ".[1]" is refused when a caller meets
            // the "[".
            advance();
            const NodeId id = add(TreeKind::Step, {}, StaticType::NodeSet, offset);
            tree_.nodes[id].code = static_cast<std::uint8_t>(first.kind == Tok::Dot ? Axis::Self : Axis::Parent);
            tree_.nodes[id].test = NodeTest::Node;
            return id;
        }
        Axis axis = Axis::Child;
        if (first.kind == Tok::At) {
            advance();
            axis = Axis::Attribute;
        } else if (first.kind == Tok::AxisName) {
            const Token& name = advance();
            // Only axes of the standard reading are accepted; a name outside them is reported at
            // its own offset.
            const std::optional<Axis> named = axis_named(name.text, kStandardReading);
            if (!named) throw XPathError("unknown axis '" + std::string(name.text) + "'", name.offset);
            axis = *named;
            advance();  // "::", which the lexer saw after the name
        }
        // The node test comes before the predicates in the text, but the step node can be made
        // only after its predicates, which are its children. The test waits in this scratch node,
        // and its three fields are copied over below.
        TreeNode test_node;
        node_test(axis, test_node);
        std::vector<NodeId> children;
        predicates(children);
        const NodeId id = add(TreeKind::Step, children, StaticType::NodeSet, offset);
        TreeNode& made = tree_.nodes[id];
        made.code = static_cast<std::uint8_t>(axis);
        made.test = test_node.test;
        made.text = test_node.text;
        made.uri = test_node.uri;
        return id;
    }

    // Fills the test, text and uri of `out`. Namespace URIs go through tree_.keep() because,
    // unlike names, they are not part of the query text.
    void node_test(Axis axis, TreeNode& out) {
        const Token& token = peek();
        if (token.kind == Tok::NameTest) {
            advance();
            if (token.local == "*") {
                if (token.prefix.empty()) {
                    out.test = NodeTest::Any;
                } else {
                    out.test = NodeTest::NamespaceAny;
                    out.uri = tree_.keep(std::string(uri_of_prefix(token)));
                }
                return;
            }
            out.test = NodeTest::Name;
            out.text = token.local;
            if (!token.prefix.empty()) {
                out.uri = tree_.keep(std::string(uri_of_prefix(token)));
            } else if (axis != Axis::Attribute && axis != Axis::Namespace && namespaces_.default_element_namespace) {
                out.uri = tree_.keep(*namespaces_.default_element_namespace);
            }
            return;
        }
        if (token.kind == Tok::NodeType) {
            advance();
            const std::size_t open = peek().offset;
            advance();  // "(", which the lexer saw after the name
            if (token.local == "comment") {
                out.test = NodeTest::Comment;
            } else if (token.local == "text") {
                out.test = NodeTest::Text;
            } else if (token.local == "node") {
                out.test = NodeTest::Node;
            } else {
                // The lexer makes NodeType from four names, so processing-instruction is the one
                // left. Its literal is optional, and without one the text of `out` is not set.
                out.test = NodeTest::ProcessingInstruction;
                if (peek().kind == Tok::Literal) out.text = advance().text;
            }
            if (!accept(Tok::RParen)) {
                throw XPathError("expected ')' to close the '(' of " + std::string(token.local) + "() at " +
                                     std::to_string(open) + ", found " + describe(peek()),
                                 peek().offset);
            }
            return;
        }
        // Reached after "@" or an axis when no test follows, as in "@1" or "child::".
        throw XPathError("expected a node test, found " + describe(token), token.offset);
    }

    void predicates(std::vector<NodeId>& children) {
        while (peek().kind == Tok::LBracket) {
            const std::size_t open = advance().offset;
            // The level lasts for one turn of the loop, so the predicates in "[1][2]" stand side
            // by side and their depths do not add up.
            const NestingLevel level(depth_);
            children.push_back(expression());
            if (!accept(Tok::RBracket)) {
                throw XPathError("expected ']' to close the predicate opened at " + std::to_string(open) +
                                     ", found " + describe(peek()),
                                 peek().offset);
            }
        }
    }

    NodeId primary() {
        const Token& token = advance();
        switch (token.kind) {
            case Tok::Variable: {
                // A variable's value arrives with the evaluation, so its type is Any and later
                // operand checks let it through.
                const NodeId id = add(TreeKind::Variable, {}, StaticType::Any, token.offset);
                tree_.nodes[id].text = token.local;
                return id;
            }
            case Tok::Literal: {
                const NodeId id = add(TreeKind::StringLiteral, {}, StaticType::String, token.offset);
                tree_.nodes[id].text = token.text;
                return id;
            }
            case Tok::Number: {
                const NodeId id = add(TreeKind::NumberLiteral, {}, StaticType::Number, token.offset);
                tree_.nodes[id].number = token.number;
                return id;
            }
            case Tok::LParen: {
                NodeId inner;
                {
                    // Parentheses add no node, yet their level is open while the inner nodes are
                    // added, so a query made of nested parentheses alone still runs into the
                    // nesting limit. The scope closes before the ")" is read.
                    const NestingLevel level(depth_);
                    inner = expression();
                }
                if (!accept(Tok::RParen)) {
                    throw XPathError("expected ')' to close the parenthesis opened at " +
                                         std::to_string(token.offset) + ", found " + describe(peek()),
                                     peek().offset);
                }
                return inner;
            }
            case Tok::FunctionName: break;
            // starts_primary lets none of these through.
            case Tok::End: case Tok::RParen: case Tok::LBracket: case Tok::RBracket: case Tok::Dot:
            case Tok::DotDot: case Tok::At: case Tok::Comma: case Tok::ColonColon: case Tok::NameTest:
            case Tok::NodeType: case Tok::AxisName: case Tok::And: case Tok::Or: case Tok::Mod: case Tok::Div:
            case Tok::Multiply: case Tok::Slash: case Tok::DoubleSlash: case Tok::Pipe: case Tok::Plus:
            case Tok::Minus: case Tok::Equal: case Tok::NotEqual: case Tok::Less: case Tok::LessOrEqual:
            case Tok::Greater: case Tok::GreaterOrEqual: break;
        }
        // With starts_primary() checked by the caller, only a FunctionName gets this far.
        return call(token);
    }

    NodeId call(const Token& name) {
        const std::size_t open = advance().offset;  // "(", which the lexer saw after the name
        std::vector<NodeId> arguments;
        // Where each argument starts, parallel to `arguments`, for the type errors below.
        std::vector<std::size_t> offsets;
        {
            // One level covers the whole argument list, however many arguments it has.
            const NestingLevel level(depth_);
            if (peek().kind != Tok::RParen) {
                while (true) {
                    offsets.push_back(peek().offset);
                    arguments.push_back(expression());
                    // A comma commits to another argument, so "f(1,)" fails inside expression() at
                    // the ")".
                    if (!accept(Tok::Comma)) break;
                }
            }
        }
        if (!accept(Tok::RParen)) {
            throw XPathError("expected ',' or ')' in the arguments of " + std::string(name.text) + "() opened at " +
                                 std::to_string(open) + ", found " + describe(peek()),
                             peek().offset);
        }
        // Lookup needs the argument count, so it waits until the arguments are parsed, and an
        // error inside them is reported before an unknown function name. A prefixed name is never
        // looked up.
        const ResolvedFunction function =
            name.prefix.empty() ? resolve_function(name.text, arguments.size(), kStandardReading) : ResolvedFunction{};
        if (function.function == Function::Unknown) {
            throw XPathError("unknown function " + std::string(name.text) + "()", name.offset);
        }
        if (!function.arguments_fit) {
            std::string expected;
            if (function.max_arguments == kAnyNumber) {
                expected = "at least " + std::to_string(function.min_arguments) + " arguments";
            } else if (function.min_arguments == function.max_arguments) {
                expected = std::to_string(function.min_arguments) +
                           (function.min_arguments == 1 ? " argument" : " arguments");
            } else {
                expected = std::to_string(function.min_arguments) + " or " + std::to_string(function.max_arguments) +
                           " arguments";
            }
            throw XPathError(std::string(name.text) + "() takes " + expected + ", not " +
                                 std::to_string(arguments.size()),
                             name.offset);
        }
        const FunctionInfo& info = function_info(function.function);
        // The flag covers all arguments of the function alike; one whose type is Any is not
        // refused here.
        if (info.node_set_arguments) {
            for (std::size_t i = 0; i < arguments.size(); ++i) {
                const std::string what = "the argument of " + std::string(name.text) + "()";
                require_node_set(arguments[i], what.c_str(), offsets[i]);
            }
        }
        // The declared result becomes the node's static type, which decides whether the call may
        // stand before "/", "[" or "|".
        const NodeId id = add(TreeKind::FunctionCall, arguments, info.result, name.offset);
        tree_.nodes[id].code = static_cast<std::uint8_t>(function.function);
        tree_.nodes[id].text = name.text;
        return id;
    }

    QueryTree& tree_;
    const NamespaceBindings& namespaces_;
    std::vector<Token> tokens_;
    // The next unread token. It only moves forward; the parser never backtracks.
    std::size_t index_ = 0;
    // Predicates, parentheses and argument lists open around the cursor; the height of operators
    // and paths is counted separately, in heights_.
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
    std::vector<std::size_t> heights_;  // by node
    std::vector<StaticType> types_;     // by node
};

}  // namespace

// The caller keeps `text` alive as long as the tree. Any failure leaves as an exception, so no
// half-built tree is returned.
QueryTree compile_standard(std::string_view text, const NamespaceBindings& namespaces) {
    QueryTree tree;
    tree.standard = true;
    Parser parser(tree, text, namespaces);
    tree.root = parser.parse();
    tree.depth = parser.deepest();
    // Runs last because it works on the finished tree, with the root and depth already set.
    analyse(tree);
    return tree;
}

}  // namespace larkspin::xpath
