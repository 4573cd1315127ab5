#include "serialize/wellformed.h"

#include <cstring>
#include <string_view>

namespace larkspin {

namespace {

constexpr std::size_t kEnd = std::string_view::npos;

// The C locale's isspace set, 0x0B and 0x0C included (wider than the
// parser's whitespace); bytes 0x80-0xFF are never whitespace.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

class Checker {
public:
    explicit Checker(std::string_view input) : in_(input) {}

    std::vector<std::string> run() {
        std::size_t p = 0;
        while (p < in_.size()) {
            const void* lt = std::memchr(in_.data() + p, '<', in_.size() - p);
            if (lt == nullptr) break;
            p = static_cast<std::size_t>(static_cast<const char*>(lt) - in_.data());
            p = markup(p);
        }
        for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
            messages_.push_back("Unclosed tag: <" + std::string(*open) + ">");
        }
        return std::move(messages_);
    }

private:
    // Handles the construct whose '<' is at `lt` and returns where the scan
    // goes on; kEnd ends it.
    std::size_t markup(std::size_t lt) {
        const std::size_t n = in_.size();
        if (lt + 1 == n) return kEnd;
        const char after = in_[lt + 1];
        if (after == '?') return after_terminator("?>", lt + 1);  // "<?>" closes itself
        if (after == '!') {
            if (lt + 2 < n && in_[lt + 2] == '-') return after_terminator("-->", lt + 3);
            if (lt + 8 < n && in_.compare(lt + 2, 7, "[CDATA[") == 0) return after_terminator("]]>", lt + 9);
            return after_terminator(">", lt + 1);  // declarations; brackets are not counted
        }
        if (after == '/') return end_tag(lt);
        return start_tag(lt);
    }

    std::size_t after_terminator(std::string_view terminator, std::size_t from) const {
        const std::size_t at = in_.find(terminator, from);
        return at == kEnd ? kEnd : at + terminator.size();
    }

    std::size_t end_tag(std::size_t lt) {
        const std::size_t name_begin = lt + 2;
        std::size_t p = name_begin;
        while (p < in_.size() && in_[p] != '>' && !is_space(in_[p])) ++p;
        const std::string_view name = in_.substr(name_begin, p - name_begin);  // lt + 1 < n, so name_begin <= n
        if (open_.empty()) {
            messages_.push_back("End tag </" + std::string(name) + "> without matching start tag");
        } else {
            if (open_.back() != name) {
                messages_.push_back("Mismatched tags: expected </" + std::string(open_.back()) + ">, got </" +
                                    std::string(name) + ">");
            }
            open_.pop_back();
        }
        return after_terminator(">", p);
    }

    std::size_t start_tag(std::size_t lt) {
        const std::size_t n = in_.size();
        const std::size_t name_begin = lt + 1;
        std::size_t p = name_begin;
        while (p < n && in_[p] != '>' && in_[p] != '/' && !is_space(in_[p])) ++p;
        const std::string_view name = in_.substr(name_begin, p - name_begin);
        // Quotes are not recognised: a '>' or '/' inside an attribute value
        // ends the tag.
        while (p < n && in_[p] != '>' && in_[p] != '/') ++p;
        if (p == n || in_[p] == '>') {
            if (!name.empty()) open_.push_back(name);
            return p == n ? kEnd : p + 1;
        }
        // "/": the tag closes itself.
        if (p + 1 == n) return kEnd;
        return in_[p + 1] == '>' ? p + 2 : p + 1;
    }

    std::string_view in_;
    // Open tag names, innermost last. Views into the input, which outlives
    // the scan; names are copied only into messages.
    std::vector<std::string_view> open_;
    std::vector<std::string> messages_;
};

}  // namespace

std::vector<std::string> check_well_formed(const char* input, std::size_t n) {
    if (n == 0) return {};
    return Checker(std::string_view(input, n)).run();
}

}  // namespace larkspin
