#include "core/doctype.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "core/char_class.h"
#include "core/references.h"

namespace larkspin {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_predefined(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// One declaration read from the internal subset, its texts still in the source.
struct Declared {
    std::string_view name;
    std::string_view literal;  // between the quotes; empty for an external entity
    bool external;
};

}  // namespace

// Collects declarations in order, the first of each name, and then copies
// them into a table of their own.
class EntityTableBuilder {
public:
    void declare(std::string_view name, std::string_view literal, bool external) {
        if (is_predefined(name) || !seen_.insert(name).second) return;
        declared_.push_back({name, literal, external});
    }

    std::shared_ptr<const EntityTable> finish(std::string_view declaration) const {
        if (declared_.empty()) return nullptr;
        auto table = std::make_shared<EntityTable>();
        table->declaration_.assign(declaration.begin(), declaration.end());
        // Replacement texts are never longer than their literals (a
        // character reference is longer than its character, and a line end
        // only ever shrinks), so reserving this much means the buffer never
        // moves while the views into it are made.
        std::size_t size = 0;
        for (const Declared& d : declared_) size += d.name.size() + d.literal.size();
        table->text_.reserve(size);
        for (const Declared& d : declared_) {
            const std::string_view name = append(table->text_, d.name);
            const std::size_t begin = table->text_.size();
            append_replacement(d.literal, table->text_);
            const std::string_view replacement(table->text_.data() + begin, table->text_.size() - begin);
            table->by_name_.emplace(name, EntityTable::Entity{name, replacement, d.external});
            table->has_internal_ = table->has_internal_ || !d.external;
        }
        return table;
    }

private:
    static std::string_view append(std::vector<char>& out, std::string_view bytes) {
        const std::size_t begin = out.size();
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {out.data() + begin, bytes.size()};
    }

    // The replacement text of an entity value: line ends as a processor
    // passes them on, character references replaced, every other reference
    // kept as written (a general entity is expanded where it is used; a
    // parameter-entity reference inside a declaration is not allowed in an
    // internal subset, and stays as it is).
    static void append_replacement(std::string_view literal, std::vector<char>& out) {
        const char* p = literal.data();
        const char* const end = p + literal.size();
        while (p != end) {
            const char c = *p;
            if (c == '\r') {
                out.push_back('\n');
                p += (p + 1 != end && p[1] == '\n') ? 2 : 1;
            } else if (c == '&' && p + 1 != end && p[1] == '#') {
                const Reference reference = read_reference(p, end);
                if (reference.length == 0) {
                    out.push_back('&');
                    ++p;
                } else {
                    out.insert(out.end(), reference.bytes, reference.bytes + reference.size);
                    p += reference.length;
                }
            } else {
                out.push_back(c);
                ++p;
            }
        }
    }

    std::vector<Declared> declared_;
    std::unordered_set<std::string_view> seen_;
};

namespace {

class DoctypeReader {
public:
    DoctypeReader(const char* source, std::size_t n, EntityTableBuilder* builder)
        : src_(source), n_(n), builder_(builder) {}

    std::size_t read(std::size_t lt) {
        // Before the subset: the name and the external identifier, whose
        // quoted literals may hold '[' or '>'.
        std::size_t p = lt + 9;  // past "<!DOCTYPE"
        for (;;) {
            if (p >= n_) return kNone;
            const char c = src_[p];
            if (c == '>') return p + 1;
            if (c == '[') break;
            p = is_quote(c) ? past_quoted(p) : p + 1;
            if (p == kNone) return kNone;
        }
        p = subset(p + 1);
        if (p == kNone) return kNone;
        // After the subset's ']' only white space may come before '>'; any
        // other byte is skipped, as in the declarations the parser drops.
        const void* gt = std::memchr(src_ + p, '>', n_ - p);
        return gt == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(gt) - src_) + 1;
    }

private:
    static bool is_quote(char c) { return c == '"' || c == '\''; }

    bool starts_with(std::size_t p, std::string_view text) const {
        return n_ - p >= text.size() && std::memcmp(src_ + p, text.data(), text.size()) == 0;
    }

    // Just past the quote closing the literal opened at `open`, or npos.
    std::size_t past_quoted(std::size_t open) const {
        const void* close = std::memchr(src_ + open + 1, src_[open], n_ - open - 1);
        return close == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(close) - src_) + 1;
    }

    std::size_t past(std::string_view terminator, std::size_t from) const {
        const std::size_t at = std::string_view(src_, n_).find(terminator, from);
        return at == kNone ? kNone : at + terminator.size();
    }

    std::size_t name_end(std::size_t p) const {
        if (p >= n_ || !has_class(src_[p], kNameStart)) return p;
        ++p;
        while (p < n_ && has_class(src_[p], kNameChar)) ++p;
        return p;
    }

    std::size_t skip_whitespace(std::size_t p) const {
        while (p < n_ && has_class(src_[p], kWhitespace)) ++p;
        return p;
    }

    // A parameter-entity reference ("%name;") at `p`, which holds '%':
    // its end, or npos when the bytes there are not one.
    std::size_t parameter_reference_end(std::size_t p) const {
        const std::size_t end = name_end(p + 1);
        return end > p + 1 && end < n_ && src_[end] == ';' ? end + 1 : kNone;
    }

    // The internal subset from `p` (just past '['): returns the position just
    // past its closing ']', or npos.
    std::size_t subset(std::size_t p) {
        while (p < n_) {
            const char c = src_[p];
            if (c == ']') return p + 1;
            if (c == '%') {
                const std::size_t end = parameter_reference_end(p);
                if (end == kNone) {
                    ++p;
                } else {
                    reading_ = false;
                    p = end;
                }
            } else if (c != '<') {
                ++p;
            } else if (starts_with(p, "<!--")) {
                p = past("-->", p + 4);
            } else if (starts_with(p, "<?")) {
                p = past("?>", p + 2);
            } else if (starts_with(p, "<!")) {
                p = declaration(p);
            } else {
                ++p;
            }
            if (p == kNone) return kNone;
        }
        return kNone;
    }

    // The markup declaration whose '<' is at `lt`: returns the position just
    // past its '>', or npos, and reads it when it declares a general entity.
    std::size_t declaration(std::size_t lt) {
        bool has_parameter_reference = false;
        std::size_t p = lt + 2;
        for (;;) {
            if (p >= n_) return kNone;
            const char c = src_[p];
            if (c == '>') break;
            if (is_quote(c)) {
                p = past_quoted(p);
                if (p == kNone) return kNone;
            } else if (c == '%' && parameter_reference_end(p) != kNone) {
                has_parameter_reference = true;
                p = parameter_reference_end(p);
            } else {
                ++p;
            }
        }
        if (reading_ && builder_ != nullptr && !has_parameter_reference && starts_with(lt, "<!ENTITY")) {
            entity(lt + 8, p);
        }
        if (has_parameter_reference) reading_ = false;
        return p + 1;
    }

    // An entity declaration's bytes after "<!ENTITY", up to its '>' at `gt`.
    void entity(std::size_t p, std::size_t gt) {
        const std::size_t after_keyword = p;
        p = skip_whitespace(p);
        if (p == after_keyword || p >= gt) return;
        if (src_[p] == '%') return;  // a parameter entity: never expanded
        const std::size_t end = name_end(p);
        if (end == p || end >= gt || !has_class(src_[end], kWhitespace)) return;
        const std::string_view name(src_ + p, end - p);
        p = skip_whitespace(end);
        if (p >= gt) return;
        if (is_quote(src_[p])) {
            const std::size_t close = past_quoted(p);
            if (close == kNone || close > gt) return;
            builder_->declare(name, std::string_view(src_ + p + 1, close - p - 2), false);
        } else if (starts_with(p, "SYSTEM") || starts_with(p, "PUBLIC")) {
            builder_->declare(name, std::string_view(), true);
        }
    }

    const char* src_;
    std::size_t n_;
    EntityTableBuilder* builder_;
    bool reading_ = true;  // false once a parameter-entity reference went unread
};

}  // namespace

std::size_t read_doctype(const char* source, std::size_t n, std::size_t lt,
                         std::shared_ptr<const EntityTable>* entities) {
    if (entities == nullptr) return DoctypeReader(source, n, nullptr).read(lt);
    EntityTableBuilder builder;
    const std::size_t end = DoctypeReader(source, n, &builder).read(lt);
    *entities = end == kNone ? nullptr : builder.finish(std::string_view(source + lt, end - lt));
    return end;
}

}  // namespace larkspin
