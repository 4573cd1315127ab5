#include "core/parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/char_class.h"
#include "core/byte_search.h"
#include "core/doctype.h"
#include "core/memory.h"
#include "core/references.h"

namespace larkspin {

void check_input_size(std::uint64_t n) {
    if (n > kMaxInputSize) {
        throw std::length_error("input of " + std::to_string(n) +
                                " bytes is too large for the parser (the limit is 4 GiB - 1 bytes)");
    }
}

namespace {

struct OpenLevel {
    NodeIndex node;        // the open element, or the document node at level 0
    NodeIndex last_child;  // last child linked to it so far; 0 = none
};

// text_len for a text of `length` bytes.
std::uint16_t saturate(std::size_t length) {
    return length >= kSaturatedTextLen ? kSaturatedTextLen : static_cast<std::uint16_t>(length);
}

// The parser's readings. Each is an instantiation of its own, so that the
// default reading compiles to exactly the code it had before the others
// existed: not one test of the option per text run or value.
// - Decode: ParseOptions::decode.
// - DefaultKeeping, DecodeKeeping: those two keeping comments or processing
//   instructions (ParseOptions::comments, processing_instructions). A test of
//   the options where comments and instructions are skipped, never taken on
//   documents without them, still cost the default reading 1% more
//   instructions on nested elements (bench/compare.sh).
// - Structure: no node store at all, only the open depth and where the
//   elements named StructureScan::tag begin and end (records.h). Every rule
//   that moves through the input is the same code as in the other readings,
//   which is what makes its records split where a whole parse would.
enum class Reading { Default, Decode, DefaultKeeping, DecodeKeeping, Structure };

template <Reading R>
class Parser {
public:
    static constexpr bool Decode = R == Reading::Decode || R == Reading::DecodeKeeping;
    static constexpr bool Keeping = R == Reading::DefaultKeeping || R == Reading::DecodeKeeping;
    static constexpr bool Structure = R == Reading::Structure;

    // Starts with `start_depth` elements open, all of them the document node:
    // a record read at the depth it had in its file. The structure reading
    // resumes `scan` instead, whose open elements are its file's.
    Parser(XmlDocument& document, const char* source, std::size_t n, int start_depth,
           StructureScan* scan = nullptr)
        : doc_(document), src_(source), n_(n), depth_(start_depth), start_floor_(scan ? 0 : start_depth),
          floor_(start_floor_), scan_(scan) {
        stack_[start_depth] = OpenLevel{kDocumentNode, 0};
    }

    // Decoding: expand the entities of `table` (declared before the input),
    // and read no document type declaration of the input's own.
    void use_entities(const std::shared_ptr<const EntityTable>& table) {
        doctype_read_ = true;
        keep_entities(table);
    }

    // ParseOptions::comments and ParseOptions::processing_instructions.
    void keep_markup(bool comments, bool instructions) {
        keep_comments_ = comments;
        keep_instructions_ = instructions;
    }

    // Reads from `t` on; returns where it stopped: n, or the first byte of a
    // piece of markup the input ends inside of (where the structure reading
    // resumes once more input has come).
    std::size_t run(std::size_t t = 0);

    int depth() const { return depth_; }

    // Structure reading, at the end of the input: whether the markup at
    // `lt`, where the input ended, is a start tag named as the records are.
    // A whole parse makes an element of it all the same.
    bool cut_start_tag_is_record(std::size_t lt) const {
        if (lt + 1 >= n_ || !has_class(src_[lt + 1], kNameStart)) return false;
        const std::size_t name_end = skip_name_chars(lt + 2);
        return std::string_view(src_ + lt + 1, name_end - lt - 1) == scan_->tag;
    }

private:
    // Position of the first occurrence of `needle` starting at or after `from`,
    // or npos.
    std::size_t find(std::string_view needle, std::size_t from) const {
        if (from >= n_) return std::string_view::npos;
        return std::string_view(src_, n_).find(needle, from);
    }
    // Position of the first `byte` at or after `from` (at most n_), or n_.
    std::size_t find(char byte, std::size_t from) const { return find_byte(src_, n_, from, byte); }
    static bool is_quote(char c) { return c == '"' || c == '\''; }
    // The quote closing the value opened at `open`, or n_. A search of its
    // own per quote byte compares with a constant instead of broadcasting
    // the byte read.
    std::size_t closing_quote(std::size_t open) const {
        return src_[open] == '"' ? find('"', open + 1) : find('\'', open + 1);
    }
    // Position just after the first `byte` at or after `from`, or npos.
    std::size_t past_next(char byte, std::size_t from) const {
        const std::size_t hit = find(byte, from);
        return hit == n_ ? std::string_view::npos : hit + 1;
    }
    std::size_t skip_whitespace(std::size_t p) const {
        // Whitespace bytes are all at most 0x20: the usual case, a byte that
        // is not whitespace, costs one comparison.
        while (p < n_ && static_cast<unsigned char>(src_[p]) <= 0x20 && has_class(src_[p], kWhitespace)) ++p;
        return p;
    }
    std::size_t skip_name_chars(std::size_t p) const {
        return skip_name_bytes(src_, n_, p);
    }

    // The text fields of a record.
    struct TextField {
        std::uint32_t off = 0;
        std::uint16_t len = 0;
        std::uint8_t flags = 0;
    };
    // Appends a record of `kind` whose name (or raw run) starts at `at`,
    // links unset. Every field is written once, straight into the array:
    // zeroing the record first, or building it aside and copying it in,
    // cost 5 to 10 instructions more per node.
    NodeIndex append_node(NodeKind kind, const char* at, std::uint32_t name_len, TextField text = {}) {
        if (doc_.node_count >= doc_.node_capacity) grow();
        const auto index = static_cast<NodeIndex>(doc_.node_count);
        XmlNode& node = doc_.node_array[index];
        node.name_ptr = at;
        node.name_len = name_len;
        node.first_child = 0;
        node.next_sibling = 0;
        node.first_attr = 0;
        node.text_off = text.off;
        node.text_len = text.len;
        node.node_kind = kind;
        node.node_flags = text.flags;
        ++doc_.node_count;
        return index;
    }
    // Rare (the first block is sized from the input): kept out of the hot path.
    [[gnu::noinline, gnu::cold]] void grow() {
        doc_.reserve_nodes(doc_.node_capacity * 2);
    }
    void link_child(NodeIndex index) {
        OpenLevel& level = stack_[depth_];
        if (level.last_child != 0) {
            doc_.node_array[level.last_child].next_sibling = index;
        } else {
            doc_.node_array[level.node].first_child = index;
        }
        level.last_child = index;
    }
    // Whether the element was opened (it is not at the depth limit).
    bool open_element(NodeIndex element) {
        if (depth_ == kMaxOpenDepth) return false;
        ++depth_;
        stack_[depth_] = OpenLevel{element, 0};
        return true;
    }
    // `end` is the position after the end tag.
    void close_element(std::size_t end) {
        if (depth_ > floor_) --depth_;
        if constexpr (Structure) {
            if (scan_->record_depth == depth_) end_record(end);
        }
    }
    // Structure reading: the element whose start tag spans [lt, end) and
    // whose name is [name_begin, name_end) was `opened` or not.
    void start_tag_read(std::size_t lt, std::size_t name_begin, std::size_t name_end, std::size_t end,
                        bool opened) {
        if (scan_->record_depth >= 0) return;  // inside a record
        if (std::string_view(src_ + name_begin, name_end - name_begin) != scan_->tag) return;
        scan_->record_start = scan_->buffer_offset + lt;
        scan_->record_depth = depth_ - opened;
        if (!opened) end_record(end);
    }
    void end_record(std::size_t end) {
        const std::uint64_t end_offset = scan_->buffer_offset + end;
        scan_->records.push_back({scan_->record_start, end_offset - scan_->record_start, scan_->record_depth});
        scan_->record_depth = -1;
    }

    // A text node for [begin, end), named where it lies in the source.
    void append_text(std::size_t begin, std::size_t end);
    // The text fields of a text or value read in place, [begin, end) of the
    // source, noting its full length when that does not fit text_len.
    TextField in_place(std::size_t begin, std::size_t end);
    // Decoding: adds the non-empty [begin, end) to the text node that is open
    // (made on the first piece). `cdata_return`: it is CDATA content holding
    // a carriage return, to be read as a line end; a text that holds a
    // reference or a return goes to decode_text instead.
    void add_text_piece(std::size_t begin, std::size_t end, bool cdata_return) {
        if (open_text_ == 0 && !cdata_return && entity_depth_ == 0) {
            // Most texts are one piece without references: those stay where
            // they are in the source, as in the default reading, and inline:
            // a call per text cost decoding 40 instructions per text more
            // than the default reading on generated records.
            open_text_ = append_node(TextNode, src_ + begin, 0, in_place(begin, end));
            link_child(open_text_);
            return;
        }
        join_text_piece(begin, end, cdata_return);
    }
    // Decoding: add_text_piece for the rest: CDATA content with a carriage
    // return, one more piece of the open text node, or a piece of an
    // entity's replacement text.
    [[gnu::noinline]] void join_text_piece(std::size_t begin, std::size_t end, bool cdata_return);
    // Decoding: the open text node, made (starting at `begin`) when none is,
    // now takes bytes appended to the side buffer; its text moves there if
    // it was read in place.
    void open_side_text(std::size_t begin);
    // Decoding: the open text node's text ends where the side buffer does.
    void close_side_text();
    // Decoding: appends the CDATA content [begin, end) to the open text node
    // with its line ends read.
    void append_cdata_text(std::size_t begin, std::size_t end);
    // Decoding: appends the text from `begin` up to the next '<' (or the
    // end) to the open text node with references and line ends decoded,
    // expanding the internal subset's entities; `special` is its first '&'
    // or carriage return. Returns where the text ends.
    [[gnu::noinline]] std::size_t decode_text(std::size_t begin, std::size_t special);
    // Decoding, without entities, where no text node is open: the text from
    // `begin` up to the next '<' (or the end), whose first '&' or carriage
    // return is at `special`, becomes a text node left as written, to be
    // decoded on first need (XmlDocument::deferred_spans says why): there
    // references and line ends change no node. Returns where the text ends.
    std::size_t defer_text(std::size_t begin, std::size_t special) {
        const std::size_t end = find('<', special);
        const std::size_t length = end - begin;
        open_text_ = append_node(TextNode, src_ + begin, 0,
                                 TextField{static_cast<std::uint32_t>(doc_.deferred_spans.size()), saturate(length),
                                           kDeferredText});
        doc_.deferred_spans.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(length)});
        link_child(open_text_);
        return end;
    }
    // Decoding: the next text starts a node of its own (a tag was met).
    void end_text_node() { open_text_ = 0; }
    // Decoding: the first '<', '&' or carriage return from `t` on, or the
    // end. One search finds the first of the three; most texts end at their
    // '<' with nothing to decode, and the others are decoded from there
    // (decode_text) in the same single pass. Searching for '<' and then
    // with two memchr passes a stretch ahead for '&' and '\r' took 2.29
    // times the default reading's instructions on the text-heavy benchmark
    // shape (callgrind), where 1.72 times is left, most of it copying the
    // texts that hold an '&amp;'; with the references taken out of that
    // shape, 1.19 times.
    // The byte at `t` is no '<' (run tests that first), and most texts are
    // short: one 16-byte compare, inline and without LowBitsSet::find's
    // test of the first byte, settles them (callgrind: the decoding's extra
    // instructions on generated records a tenth fewer than with that test).
    std::size_t text_stop(std::size_t t) const {
#if defined(__SSE2__)
        if (n_ - t >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_ + t));
            const __m128i hits = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))),
                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
            const int mask = _mm_movemask_epi8(hits);
            if (mask != 0) return t + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            t += 16;
        }
#endif
        return static_cast<std::size_t>(kTextStops.find(src_ + t, src_ + n_) - src_);
    }
    static constexpr LowBitsSet kTextStops{'<', '&', '\r', '\r'};
    // Decoding: the first byte from `from` on that ends a value opened with
    // `quote` or that decoding changes in it: the quote, an '&', or a tab,
    // line feed or carriage return, which read as a space (0x0B and 0x0C,
    // between them, merely take the slower path, which copies them). One
    // pass finds both, where searching for the quote and then testing the
    // value read most values twice (callgrind, MAME's vgmplay list: the
    // decoding's extra instructions a third of what the two passes cost).
    std::size_t value_stop(std::size_t from, char quote) const {
#if defined(__SSE2__)
        const __m128i quotes = _mm_set1_epi8(quote);
        const __m128i ampersands = _mm_set1_epi8('&');
        while (n_ - from >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_ + from));
            const __m128i hits =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, ampersands)),
                             bytes_in_range(bytes, '\t', '\r'));
            const int mask = _mm_movemask_epi8(hits);
            if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            from += 16;
        }
#endif
        for (; from < n_; ++from) {
            const char c = src_[from];
            if (c == quote || c == '&' || (c >= '\t' && c <= '\r')) return from;
        }
        return n_;
    }
    // Decoding: a value [begin, end) that holds what decoding changes, or
    // any value of an entity's replacement text, into the side buffer.
    [[gnu::noinline]] TextField decoded_value(std::size_t begin, std::size_t end);
    // Decoding: appends the value [p, end) to the side buffer normalised:
    // references decoded, entities expanded, white space as a space, and,
    // when `line_ends`, "\r\n" as one.
    void append_value(const char* p, const char* end, bool line_ends);
    // Decoding: the internal entity a reference at `amp` (an '&' that reads
    // as no predefined or character reference) names, with the reference's
    // length, or null.
    const EntityTable::Entity* entity_at(const char* amp, const char* end, std::size_t& length) const;
    // Decoding: the bounds of EntityExpansionError, checked as `entity` is
    // entered; `at` is where the reference lies in the current text.
    void enter_entity(const EntityTable::Entity& entity, std::size_t at);
    void leave_entity() { --entity_depth_; }
    // Decoding: reads the replacement text of `entity`, referenced at `at`
    // in text, as content in place of the reference.
    void expand_in_content(const EntityTable::Entity& entity, std::size_t at);
    // Decoding: the document type declaration at `lt`, whose entities are
    // read when it is the first and no element came before it.
    std::size_t read_doctype_at(std::size_t lt);
    // Structure reading, for records to be decoded: the declaration at `lt`
    // as read_doctype_at reads it, its entities kept in the scan.
    std::size_t read_scan_doctype(std::size_t lt) {
        if (scan_->doctype_read || depth_ != 0 || scan_->record_depth >= 0) return read_doctype(src_, n_, lt, nullptr);
        const std::size_t end = read_doctype(src_, n_, lt, &scan_->entities);
        scan_->doctype_read = end != std::string_view::npos;
        return end;
    }
    void keep_entities(const std::shared_ptr<const EntityTable>& table) {
        if (table == nullptr || !table->has_internal()) return;
        doc_.entities = table;
        entities_ = table.get();
    }
    // Decoding: the side buffer's offsets are 32-bit; only entities can make
    // it grow past the input's size.
    void check_side_size() const {
        if (doc_.side_buffer.size() > kMaxInputSize) {
            throw std::length_error("the decoded document's texts pass 4 GiB, the limit of the node store");
        }
    }
    // The text fields of an attribute whose value is [begin, end);
    // `special`: decoding changes it.
    TextField attribute_value(std::size_t begin, std::size_t end, bool special);
    // The comment whose text is [begin, end) as a node of its own.
    void append_comment(std::size_t begin, std::size_t end);
    // The processing instruction after "<?" at `begin`, whose "?>" is at
    // `end`, as a node of its own; none when no name follows "<?" or the
    // target is "xml" in any case (an XML or text declaration).
    void append_instruction(std::size_t begin, std::size_t end);
    // The text fields of a comment's or instruction's text [begin, end).
    TextField markup_text(std::size_t begin, std::size_t end);
    // Each handler returns where the next text run starts, or npos to stop.
    std::size_t parse_start_tag(std::size_t lt);
    std::size_t skip_doctype(std::size_t bang) const;

    XmlDocument& doc_;
    // The text being read: the input, or while decoding an entity's
    // replacement text.
    const char* src_;
    std::size_t n_;
    int depth_;
    const int start_floor_;  // the start depth: the first element there is the root
    int floor_;  // end tags close nothing below it: the start depth, or where an entity began
    StructureScan* const scan_;  // the structure reading's state; null in the others
    NodeIndex open_text_ = 0;  // decoding: the text node later pieces join; 0 = none
    // Decoding: the internal subset's entities, null when none is declared.
    const EntityTable* entities_ = nullptr;
    bool doctype_read_ = false;  // the first declaration was met, or entities came with the options
    bool keep_comments_ = false;      // ParseOptions::comments
    bool keep_instructions_ = false;  // ParseOptions::processing_instructions
    // Decoding: the entities being expanded, outermost first.
    int entity_depth_ = 0;
    const EntityTable::Entity* open_entities_[kMaxEntityDepth] = {};
    std::uint64_t expanded_ = 0;        // bytes expansion added, with the cost per reference
    std::uint64_t input_position_ = 0;  // of the outermost reference being expanded
    OpenLevel stack_[kMaxOpenDepth + 1];
};

constexpr std::size_t kStop = std::string_view::npos;

// Records the parse of n bytes at `source` will most likely need, counted
// from a sample at the front: a node per '<' (an element, or the text before
// an end tag) and one per '=' (an attribute), an eighth more for what the
// sample missed, and 64 for tiny inputs. Growing the array later copies every
// record already made (realloc moves a heap block), and a fixed ratio of
// bytes per record fits no document shape: 1 record per 35 bytes needed two
// to three doublings on generated records and nested elements (1 per 8
// bytes) and held 8 times too much on long texts. Overcounting costs
// address space, not memory: pages of the array never written are never
// backed. Only the sample is read, so a large input costs nothing more.
//
// A small input is not counted: one record per 4 bytes (the densest markup,
// "<a/>" after "<a/>", makes that many) reserves at most 35 KB there, while the
// count took over a third of parse_document's instructions on the 1 KB
// records iter_records parses one by one (callgrind: about 1,050 of 2,750
// a record).
std::uint64_t expected_records(const char* source, std::uint64_t n) {
    constexpr std::uint64_t kCountFrom = 4 * 1024;
    if (n < kCountFrom) return n / 4 + 64;
    constexpr std::uint64_t kSample = 64 * 1024;
    const std::uint64_t sampled = std::min(n, kSample);
    const std::uint64_t marks = count_bytes(source, static_cast<std::size_t>(sampled), '<', '=');
    const std::uint64_t scaled = sampled == n ? marks : marks * n / sampled;
    return scaled + scaled / 8 + 64;
}
constexpr std::size_t kKeepSideCapacityFrom = std::size_t{1} << 20;

// The full length of a side-buffer text of kSaturatedTextLen bytes or more,
// for the text_view rule. Growing text in place only ever extends the last
// text written, so its entry, if any, is the table's last.
void record_long_side_length(XmlDocument& doc, std::uint32_t text_off, std::size_t length) {
    auto& table = doc.long_side_lengths;
    if (!table.empty() && table.back().text_off == text_off) {
        table.back().length = static_cast<std::uint32_t>(length);
    } else {
        table.push_back({text_off, static_cast<std::uint32_t>(length)});
    }
}

template <Reading R>
void Parser<R>::append_text(std::size_t begin, std::size_t end) {
    link_child(append_node(TextNode, src_ + begin, 0, in_place(begin, end)));
}

template <Reading R>
void Parser<R>::append_comment(std::size_t begin, std::size_t end) {
    // Decoding joins the text on either side of markup it skips; a node
    // kept between them parts the two, as in the default reading.
    if constexpr (Decode) end_text_node();
    link_child(append_node(CommentNode, src_ + begin, 0, markup_text(begin, end)));
}

template <Reading R>
void Parser<R>::append_instruction(std::size_t begin, std::size_t end) {
    if (!has_class(src_[begin], kNameStart)) return;
    // The name stops at the '?' of "?>" at the latest, and so does the white
    // space after it: both stay within the instruction.
    const std::size_t target_end = skip_name_chars(begin + 1);
    const std::size_t target_length = target_end - begin;
    if (target_length == 3 && (src_[begin] | 0x20) == 'x' && (src_[begin + 1] | 0x20) == 'm' &&
        (src_[begin + 2] | 0x20) == 'l') {
        return;
    }
    if constexpr (Decode) end_text_node();
    const TextField data = markup_text(skip_whitespace(target_end), end);
    link_child(append_node(ProcessingInstructionNode, src_ + begin, static_cast<std::uint32_t>(target_length), data));
}

template <Reading R>
typename Parser<R>::TextField Parser<R>::markup_text(std::size_t begin, std::size_t end) {
    if constexpr (Decode) {
        // Line ends read as in text (XML 1.0, 2.11), except in an entity's
        // replacement text, whose line ends were read when it was declared:
        // a carriage return there came from a character reference.
        const bool from_entity = entity_depth_ != 0;
        if (from_entity || std::memchr(src_ + begin, '\r', end - begin) != nullptr) {
            std::vector<char>& out = doc_.side_buffer;
            const std::size_t offset = out.size();
            for (std::size_t p = begin; p < end; ++p) {
                if (src_[p] != '\r' || from_entity) {
                    out.push_back(src_[p]);
                    continue;
                }
                out.push_back('\n');
                if (p + 1 < end && src_[p + 1] == '\n') ++p;
            }
            check_side_size();
            const std::size_t length = out.size() - offset;
            const auto off = static_cast<std::uint32_t>(offset);
            if (length >= kSaturatedTextLen) record_long_side_length(doc_, off, length);
            return TextField{off, saturate(length), kSideText};
        }
    }
    return in_place(begin, end);
}

template <Reading R>
typename Parser<R>::TextField Parser<R>::in_place(std::size_t begin, std::size_t end) {
    const std::size_t length = end - begin;
    // Two returns, so that the usual short text is not tested twice.
    if (length < kSaturatedTextLen) {
        return TextField{static_cast<std::uint32_t>(begin), static_cast<std::uint16_t>(length), 0};
    }
    doc_.long_source_lengths.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(length)});
    return TextField{static_cast<std::uint32_t>(begin), kSaturatedTextLen, 0};
}

template <Reading R>
void Parser<R>::open_side_text(std::size_t begin) {
    if (open_text_ == 0) {
        open_text_ = append_node(TextNode, src_ + begin, 0,
                                 TextField{static_cast<std::uint32_t>(doc_.side_buffer.size()), 0, kSideText});
        link_child(open_text_);
    } else if ((doc_.node_array[open_text_].node_flags & kDeferredText) != 0) {
        // A second piece after a deferred text (which is the last deferred):
        // that text moves to the side buffer decoded, where the pieces are
        // joined.
        XmlNode& node = doc_.node_array[open_text_];
        const ByteSpan span = doc_.deferred_spans.back();
        doc_.deferred_spans.pop_back();
        std::vector<char>& out = doc_.side_buffer;
        const std::size_t at = out.size();
        out.resize(at + span.length);
        // The span lies in the document's own bytes, which an entity's
        // replacement text being read now is not.
        const char* const text = doc_.source + span.offset;
        char* const end = decode_text_to(text, text + span.length, out.data() + at);
        out.resize(static_cast<std::size_t>(end - out.data()));
        node.text_off = static_cast<std::uint32_t>(at);
        node.node_flags = kSideText;
    } else if ((doc_.node_array[open_text_].node_flags & kSideText) == 0) {
        // A second piece: the text read in place so far moves to the side
        // buffer, where the pieces are joined. Its long-length entry, if
        // any, is the table's last (no value or text has been read since).
        // Only the input's own texts are read in place, so it lies there.
        XmlNode& node = doc_.node_array[open_text_];
        std::size_t length = node.text_len;
        if (length == kSaturatedTextLen) {
            length = doc_.long_source_lengths.back().length;
            doc_.long_source_lengths.pop_back();
        }
        const char* first = doc_.source + node.text_off;
        node.text_off = static_cast<std::uint32_t>(doc_.side_buffer.size());
        node.node_flags = kSideText;
        doc_.side_buffer.insert(doc_.side_buffer.end(), first, first + length);
    }
}

template <Reading R>
void Parser<R>::close_side_text() {
    // Nothing else is written to the side buffer while a text node is open
    // (attribute values are only read in start tags, which close it), so the
    // node's text is everything from its offset to the buffer's end.
    check_side_size();
    XmlNode& node = doc_.node_array[open_text_];
    const std::size_t length = doc_.side_buffer.size() - node.text_off;
    node.text_len = saturate(length);
    if (length >= kSaturatedTextLen) record_long_side_length(doc_, node.text_off, length);
}

template <Reading R>
void Parser<R>::join_text_piece(std::size_t begin, std::size_t end, bool cdata_return) {
    if (cdata_return) {
        append_cdata_text(begin, end);
    } else {
        open_side_text(begin);
        doc_.side_buffer.insert(doc_.side_buffer.end(), src_ + begin, src_ + end);
        close_side_text();
    }
}

template <Reading R>
void Parser<R>::append_cdata_text(std::size_t begin, std::size_t end) {
    std::vector<char>& out = doc_.side_buffer;
    open_side_text(begin);
    // A replacement text's line ends were read when it was declared: a
    // carriage return there came from a character reference and stays.
    if (entity_depth_ != 0) {
        out.insert(out.end(), src_ + begin, src_ + end);
        close_side_text();
        return;
    }
    const char* p = src_ + begin;
    const char* const stop = src_ + end;
    for (;;) {
        const void* found = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
        const char* const hit = found == nullptr ? stop : static_cast<const char*>(found);
        out.insert(out.end(), p, hit);
        if (hit == stop) break;
        out.push_back('\n');
        p = hit + (hit + 1 != stop && hit[1] == '\n' ? 2 : 1);
    }
    close_side_text();
}

template <Reading R>
std::size_t Parser<R>::decode_text(std::size_t begin, std::size_t special) {
    std::vector<char>& out = doc_.side_buffer;
    // The open text node takes bytes only once there are some: an entity
    // at either end of the text leaves no empty text node beside it.
    bool appending = false;
    const char* p = src_ + begin;
    const char* const stop = src_ + n_;
    const auto append = [&](const char* from, const char* to) {
        if (from == to) return;
        if (!appending) {
            open_side_text(static_cast<std::size_t>(p - src_));
            appending = true;
        }
        out.insert(out.end(), from, to);
    };
    // A replacement text's line ends were read when it was declared: a
    // carriage return there came from a character reference and stays.
    const bool line_ends = entity_depth_ == 0;
    const char* hit = src_ + special;
    for (;;) {
        append(p, hit);
        if (hit == stop || *hit == '<') break;
        if (*hit == '\r') {
            if (line_ends) {
                static constexpr char kLineFeed = '\n';
                append(&kLineFeed, &kLineFeed + 1);
                p = hit + (hit + 1 != stop && hit[1] == '\n' ? 2 : 1);
            } else {
                append(hit, hit + 1);
                p = hit + 1;
            }
        } else {
            const Reference reference = read_reference(hit, stop);
            std::size_t length = 0;
            const EntityTable::Entity* entity =
                reference.length == 0 && entities_ != nullptr ? entity_at(hit, stop, length) : nullptr;
            if (reference.length != 0) {
                append(reference.bytes, reference.bytes + reference.size);
                p = hit + reference.length;
            } else if (entity == nullptr) {
                append(hit, hit + 1);
                p = hit + 1;
            } else {
                if (appending) {
                    close_side_text();
                    appending = false;
                }
                expand_in_content(*entity, static_cast<std::size_t>(hit - src_));
                p = hit + length;
            }
        }
        hit = p == stop ? stop : kTextStops.find(p, stop);
    }
    if (appending) close_side_text();
    return static_cast<std::size_t>(hit - src_);
}

template <Reading R>
const EntityTable::Entity* Parser<R>::entity_at(const char* amp, const char* end, std::size_t& length) const {
    const char* p = amp + 1;
    if (p == end || !has_class(*p, kNameStart)) return nullptr;
    ++p;
    while (p != end && has_class(*p, kNameChar)) ++p;
    if (p == end || *p != ';') return nullptr;
    const EntityTable::Entity* entity =
        entities_->find(std::string_view(amp + 1, static_cast<std::size_t>(p - amp - 1)));
    if (entity == nullptr || entity->external) return nullptr;
    length = static_cast<std::size_t>(p + 1 - amp);
    return entity;
}

template <Reading R>
void Parser<R>::enter_entity(const EntityTable::Entity& entity, std::size_t at) {
    const std::string name(entity.name);
    for (int i = 0; i < entity_depth_; ++i) {
        if (open_entities_[i] != &entity) continue;
        std::string chain;
        for (int j = i; j < entity_depth_; ++j) chain += std::string(open_entities_[j]->name) + " -> ";
        throw EntityExpansionError("entity '" + name + "' refers to itself (" + chain + name + ")");
    }
    if (entity_depth_ == kMaxEntityDepth) {
        throw EntityExpansionError("entity '" + name + "' is referenced more than " +
                                   std::to_string(kMaxEntityDepth) + " entities deep, the limit of nesting");
    }
    if (entity_depth_ == 0) input_position_ = at;
    expanded_ += entity.replacement.size() + kEntityReferenceCost;
    if (expanded_ > kEntityExpansionAllowance && expanded_ / kEntityExpansionFactor > input_position_) {
        throw EntityExpansionError("entity '" + name + "' expands the document past the limit: entities may add " +
                                   std::to_string(kEntityExpansionFactor) + " times the input read (" +
                                   std::to_string(input_position_) + " bytes) once they have added " +
                                   std::to_string(kEntityExpansionAllowance) + " bytes");
    }
    open_entities_[entity_depth_++] = &entity;
}

template <Reading R>
void Parser<R>::expand_in_content(const EntityTable::Entity& entity, std::size_t at) {
    enter_entity(entity, at);
    const char* const src = src_;
    const std::size_t n = n_;
    const int floor = floor_;
    src_ = entity.replacement.data();
    n_ = entity.replacement.size();
    floor_ = depth_;
    run();
    // Elements the replacement text leaves open end with it (a well-formed
    // entity has none), and so does a text inside them.
    if (depth_ != floor_) {
        depth_ = floor_;
        end_text_node();
    }
    src_ = src;
    n_ = n;
    floor_ = floor;
    leave_entity();
}

template <Reading R>
typename Parser<R>::TextField Parser<R>::attribute_value(std::size_t begin, std::size_t end, bool special) {
    if constexpr (Decode) {
        if (special || entity_depth_ != 0) return decoded_value(begin, end);
    }
    return in_place(begin, end);
}

template <Reading R>
typename Parser<R>::TextField Parser<R>::decoded_value(std::size_t begin, std::size_t end) {
    const std::size_t offset = doc_.side_buffer.size();
    append_value(src_ + begin, src_ + end, entity_depth_ == 0);
    check_side_size();
    const std::size_t length = doc_.side_buffer.size() - offset;
    const auto off = static_cast<std::uint32_t>(offset);
    if (length >= kSaturatedTextLen) record_long_side_length(doc_, off, length);
    return TextField{off, saturate(length), kSideText};
}

template <Reading R>
void Parser<R>::append_value(const char* p, const char* end, bool line_ends) {
    std::vector<char>& out = doc_.side_buffer;
    while (p != end) {
        const char* run = p;
        while (run != end && *run != '&' && (*run < '\t' || *run > '\r')) ++run;
        out.insert(out.end(), p, run);
        if (run == end) break;
        p = run;
        const char c = *p;
        if (c != '&') {
            // Tab, line feed, carriage return (after the line-end rule,
            // "\r\n" is one line feed): a space. 0x0B and 0x0C stay.
            out.push_back(c == '\v' || c == '\f' ? c : ' ');
            p += (c == '\r' && line_ends && p + 1 != end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        const Reference reference = read_reference(p, end);
        if (reference.length != 0) {
            out.insert(out.end(), reference.bytes, reference.bytes + reference.size);
            p += reference.length;
            continue;
        }
        std::size_t length = 0;
        const EntityTable::Entity* entity = entities_ ? entity_at(p, end, length) : nullptr;
        if (entity == nullptr) {
            out.push_back('&');
            ++p;
            continue;
        }
        // The replacement text is normalised the same way, recursively; its
        // line ends were read when it was declared.
        enter_entity(*entity, static_cast<std::size_t>(p - src_));
        append_value(entity->replacement.data(), entity->replacement.data() + entity->replacement.size(), false);
        leave_entity();
        p += length;
    }
}

template <Reading R>
std::size_t Parser<R>::read_doctype_at(std::size_t lt) {
    if (doctype_read_ || entity_depth_ != 0 || doc_.root_element != 0) return read_doctype(src_, n_, lt, nullptr);
    doctype_read_ = true;
    std::shared_ptr<const EntityTable> table;
    const std::size_t end = read_doctype(src_, n_, lt, &table);
    keep_entities(table);
    return end;
}

template <Reading R>
std::size_t Parser<R>::skip_doctype(std::size_t bang) const {
    // Internal subsets hold '>' of their own, so only a '>' outside brackets
    // ends the declaration.
    unsigned brackets = 0;
    for (std::size_t p = bang; p < n_; ++p) {
        const char c = src_[p];
        if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0) --brackets;
        } else if (c == '>' && brackets == 0) {
            return p + 1;
        }
    }
    return kStop;
}

template <Reading R>
std::size_t Parser<R>::parse_start_tag(std::size_t lt) {
    if constexpr (Decode) end_text_node();
    const std::size_t name_begin = lt + 1;
    std::size_t p = skip_name_chars(name_begin + 1);
    const std::size_t name_end = p;

    NodeIndex element = kNullNode;
    if constexpr (!Structure) {
        element = append_node(ElementNode, src_ + name_begin, static_cast<std::uint32_t>(p - name_begin));
        link_child(element);
        if (depth_ == start_floor_ && doc_.root_element == 0) doc_.root_element = element;
    }

    // Most start tags end right after their name.
    if (p >= n_ || src_[p] != '>') {
        NodeIndex last_attr = 0;
        for (;;) {
            p = skip_whitespace(p);
            if (p >= n_) return kStop;
            const char c = src_[p];
            if (c == '>' || c == '/' || !has_class(c, kNameStart)) break;

            const std::size_t attr_name_begin = p;
            p = skip_name_chars(p + 1);
            const std::size_t attr_name_end = p;
            std::size_t open_quote = kStop;
            if (p + 1 < n_ && src_[p] == '=' && is_quote(src_[p + 1])) {
                // name="value": the usual form, settled without the two
                // whitespace skips around '='.
                open_quote = p + 1;
            } else {
                p = skip_whitespace(p);
                if (p < n_ && src_[p] == '=') {
                    p = skip_whitespace(p + 1);
                    if (p < n_ && is_quote(src_[p])) open_quote = p;
                }
            }
            std::size_t value_end = 0;
            bool special = false;
            if (open_quote != kStop) {
                if constexpr (Decode) {
                    value_end = value_stop(open_quote + 1, src_[open_quote]);
                    if (value_end < n_ && src_[value_end] != src_[open_quote]) {
                        special = true;
                        value_end = find(src_[open_quote], value_end + 1);
                    }
                } else {
                    value_end = closing_quote(open_quote);
                }
                p = value_end == n_ ? n_ : value_end + 1;
            }

            if constexpr (!Structure) {
                const NodeIndex attr = append_node(
                    AttributeNode, src_ + attr_name_begin, static_cast<std::uint32_t>(attr_name_end - attr_name_begin),
                    open_quote != kStop ? attribute_value(open_quote + 1, value_end, special) : TextField{});
                if (last_attr != 0) {
                    doc_.node_array[last_attr].next_sibling = attr;
                } else {
                    doc_.node_array[element].first_attr = attr;
                }
                last_attr = attr;
            }
            if (p >= n_) return kStop;
        }
    }

    std::size_t next = p;
    bool opened = false;
    switch (src_[p]) {
        case '>':
            opened = open_element(element);
            next = p + 1;
            break;
        case '/':
            if (p + 1 >= n_) return kStop;
            // "<a/>" is empty; a '/' followed by anything else leaves the
            // element unopened and the rest of the tag is read as text.
            next = src_[p + 1] == '>' ? p + 2 : p + 1;
            break;
        default:
            // A byte that cannot start an attribute name: the element opens
            // and the rest of the tag becomes text inside it.
            opened = open_element(element);
            break;
    }
    if constexpr (Structure) start_tag_read(lt, name_begin, name_end, next, opened);
    return next;
}

template <Reading R>
std::size_t Parser<R>::run(std::size_t t) {
    while (t < n_) {
        // Markup most often follows markup ("><"): one test settles that
        // before a search.
        std::size_t j = src_[t] == '<' ? t : Decode ? text_stop(t) : find('<', t + 1);
        if constexpr (Decode) {
            if (j < n_ && src_[j] != '<') {
                j = open_text_ == 0 && entities_ == nullptr ? defer_text(t, j) : decode_text(t, j);
            } else if (j > t) {
                add_text_piece(t, j, false);
            }
        } else if constexpr (!Structure) {
            if (j > t) append_text(t, j);
        }
        if (j + 1 >= n_) return j;  // no '<' left, or a '<' as the last byte

        const char after = src_[j + 1];
        std::size_t next = kStop;
        if (after == '/') {
            // An unterminated end tag ends the parse before it closes
            // anything, so that the structure reading can read it again
            // whole once more input has come.
            const std::size_t gt = find('>', j + 1);
            if (gt == n_) return j;
            if constexpr (Decode) {
                // An end tag of a replacement text that closes nothing (the
                // entity opened no element) leaves the text around it whole,
                // as the tags of a well-formed entity would.
                if (depth_ > floor_ || entity_depth_ == 0) end_text_node();
            }
            close_element(gt + 1);
            next = gt + 1;
        } else if (after == '!') {
            if (j + 3 < n_ && src_[j + 2] == '-' && src_[j + 3] == '-') {
                const std::size_t end = find("-->", j + 4);
                if constexpr (Keeping) {
                    if (keep_comments_ && end != kStop) append_comment(j + 4, end);
                }
                next = end == kStop ? kStop : end + 3;
            } else if (j + 8 < n_ && std::memcmp(src_ + j + 2, "[CDATA[", 7) == 0) {
                const std::size_t end = find("]]>", j + 9);
                if constexpr (Decode) {
                    // Unterminated, it ends the parse as in the default
                    // reading, its content unread.
                    if (end != kStop && end > j + 9) {
                        const bool has_return = std::memchr(src_ + j + 9, '\r', end - j - 9) != nullptr;
                        add_text_piece(j + 9, end, has_return);
                    }
                }
                next = end == kStop ? kStop : end + 3;
            } else if (j + 8 < n_ && (std::memcmp(src_ + j + 2, "DOCTYPE", 7) == 0 ||
                                      std::memcmp(src_ + j + 2, "doctype", 7) == 0)) {
                // Decoding reads the declaration as an XML processor does,
                // for its entities; the other readings keep the simpler rule.
                if constexpr (Decode) {
                    next = read_doctype_at(j);
                } else if constexpr (Structure) {
                    next = scan_->read_entities ? read_scan_doctype(j) : skip_doctype(j + 1);
                } else {
                    next = skip_doctype(j + 1);
                }
            } else {
                next = past_next('>', j + 1);
            }
        } else if (after == '?') {
            const std::size_t end = find("?>", j + 2);
            if constexpr (Keeping) {
                if (keep_instructions_ && end != kStop) append_instruction(j + 2, end);
            }
            next = end == kStop ? kStop : end + 2;
        } else if (has_class(after, kNameStart)) {
            next = parse_start_tag(j);
        } else {
            next = past_next('>', j + 1);
        }
        if (next == kStop) return j;
        t = next;
    }
    return n_;
}

}  // namespace

std::size_t scan_structure(StructureScan& scan, const char* buffer, std::size_t n, std::size_t from,
                           bool input_ends) {
    XmlDocument no_store;  // never written: the structure reading makes no node
    Parser<Reading::Structure> parser(no_store, buffer, n, scan.depth, &scan);
    const std::size_t stop = parser.run(from);
    scan.depth = parser.depth();
    if (input_ends) {
        if (stop < n && scan.record_depth < 0 && parser.cut_start_tag_is_record(stop)) {
            scan.record_start = scan.buffer_offset + stop;
            scan.record_depth = scan.depth;
        }
        if (scan.record_depth >= 0) {
            const std::uint64_t end_offset = scan.buffer_offset + n;
            scan.records.push_back({scan.record_start, end_offset - scan.record_start, scan.record_depth});
            scan.record_depth = -1;
        }
    }
    return stop;
}

namespace {

// A reading with its options, in a function of its own: a reading's loop
// inlined into parse_document beside another's was compiled otherwise, and
// with the keeping readings there the default one ran 0.5% to 1.8% more
// instructions than before they existed (bench/compare.sh); out of line, as
// many or fewer.
template <Reading R>
[[gnu::noinline]] void run_parser(XmlDocument& document, const char* source, std::uint64_t n, const ParseOptions& options) {
    Parser<R> parser(document, source, static_cast<std::size_t>(n), options.start_depth);
    if constexpr (Parser<R>::Decode) {
        if (options.entities != nullptr) parser.use_entities(options.entities);
    }
    parser.keep_markup(options.comments, options.processing_instructions);
    parser.run();
}

}  // namespace

XmlDocument& parse_document(XmlDocument& document, const char* source, std::uint64_t n, ParseOptions options) {
    check_input_size(n);
    if (options.start_depth < 0 || options.start_depth > kMaxOpenDepth) {
        throw std::invalid_argument("start depth " + std::to_string(options.start_depth) + " is outside 0 to " +
                                    std::to_string(kMaxOpenDepth));
    }
    document.release();
    try {
        // Only decoding writes to the side buffer, which grows as it is
        // written. Reserving the input's size for it up front, as when every
        // decoded text was copied there, placed it where the node array would
        // have grown in place: the text-heavy benchmark shape's decoding then
        // spent 7% of its instructions copying the node array (callgrind).
        // Now most decoded texts are deferred and values are short.
        // The node array is allocated last so that, when it comes from the
        // top of the allocator's heap rather than a mapping of its own,
        // realloc can grow it in place instead of copying it.
        document.reserve_nodes(expected_records(source, n));
        document.source = source;
        document.source_size = n;
        std::memset(document.node_array.get(), 0, 2 * sizeof(XmlNode));
        document.node_count = 2;
        document.decoded = options.decode;
        const bool keeping = options.comments || options.processing_instructions;
        if (options.decode) {
            if (keeping) {
                run_parser<Reading::DecodeKeeping>(document, source, n, options);
            } else {
                run_parser<Reading::Decode>(document, source, n, options);
            }
        } else if (keeping) {
            run_parser<Reading::DefaultKeeping>(document, source, n, options);
        } else {
            run_parser<Reading::Default>(document, source, n, options);
        }
        // A small block comes from pages the allocator reuses, where unused
        // capacity is memory held. When most of it is unused, giving it back
        // costs a copy of the little text there is.
        const std::size_t used = document.side_buffer.size();
        const std::size_t capacity = document.side_buffer.capacity();
        if (capacity < kKeepSideCapacityFrom && capacity - used > used) document.side_buffer.shrink_to_fit();
    } catch (...) {
        document.release();
        throw;
    }
    return document;
}

}  // namespace larkspin
