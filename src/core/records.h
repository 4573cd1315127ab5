// Records of a stream of any size: the elements named by a tag that are not
// inside another one, found by the parser's structure reading (parser.h) as
// the bytes come, each handed out with its offset, length, depth and bytes.
//
// Memory holds the record being read (when its bytes are kept) and the piece
// of markup the input last stopped inside of, never the stream. A record
// parsed with ParseOptions::start_depth set to its depth is the subtree a
// whole parse of the stream gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser.h"

namespace larkspin {

struct Record {
    std::uint64_t offset;    // of its '<' in the stream
    std::uint64_t length;
    int depth;               // elements open around it
    std::string_view bytes;  // empty unless the splitter keeps bytes
};

class RecordSplitter {
public:
    // `tag` is compared byte for byte with element names. Without
    // `keep_bytes`, records are only located (Record::bytes stays empty) and
    // memory holds no record. A record longer than `max_record_size` (the
    // parser's limit, unless a test makes it smaller) throws
    // std::length_error naming its offset.
    explicit RecordSplitter(std::string tag, bool keep_bytes = true,
                            std::uint64_t max_record_size = kMaxInputSize);

    // Before any input: the bytes to come start at `offset` of a larger
    // stream, in content, with `depth` elements open there, none of them a
    // record (where a record began, as an earlier scan of that stream found
    // it). Records are then read as that stream's scan reads them, at their
    // depths and offsets in it, with no enclosing tags made up.
    void start_at(std::uint64_t offset, int depth);

    // Room for at least `n` more bytes of the stream: write them there, then
    // call added() with how many came. Only when no record is ready (the
    // bytes of a ready record live in the buffer this may move).
    char* room(std::size_t n);
    // `n` bytes were written into room(); they are scanned once enough have
    // come since the last stop (see wanted()).
    void added(std::size_t n);
    // No more input: what is still open is read as the parser reads it.
    void end();

    // The next record found, valid until the next room(); false when none is
    // ready (feed more, or the stream is over).
    bool next(Record& record);
    // The number of bytes worth reading before the next scan: the scan
    // stopped inside a piece of markup, and reading it again only once at
    // least as many bytes again have come keeps the total work linear
    // however long the piece.
    std::size_t wanted() const;
    bool ended() const { return ended_; }
    // Records to be decoded: before the first piece, have the entities of the
    // stream's document type declaration read (ParseOptions::entities).
    void read_entities() { scan_.read_entities = true; }
    // Those entities, once the declaration has been read; null before, and
    // when it declares none.
    const std::shared_ptr<const EntityTable>& entities() const { return scan_.entities; }
    // Records to be decoded that start past the declaration (start_at): the
    // entities it declared, as another splitter read them from the start.
    void use_entities(std::shared_ptr<const EntityTable> entities) { scan_.entities = std::move(entities); }
    // Bytes the buffer can hold before it grows.
    std::size_t capacity() const { return capacity_; }

private:
    void scan();
    // The first n bytes of the buffer are gone.
    void drop_front(std::size_t n);
    void check_open_record() const;

    std::string tag_;
    bool keep_bytes_;
    std::uint64_t max_record_size_;
    StructureScan scan_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;       // bytes in the buffer
    std::uint64_t offset_ = 0;   // stream offset of buffer_[0]
    std::size_t stop_ = 0;       // where the last scan stopped
    std::size_t rescan_at_ = 0;  // the next scan waits for this many bytes
    std::size_t next_record_ = 0;  // into scan_.records
    bool ended_ = false;
};

}  // namespace larkspin
