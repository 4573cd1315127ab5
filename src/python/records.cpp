#include "python/records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/file.h"
#include "core/records.h"
#include "python/document_type.h"
#include "python/native_call.h"
#include "python/native_document.h"
#include "python/transcode.h"

namespace py = pybind11;

namespace larkspin {

namespace {

// Bytes asked of the input at a time. Large enough that the per-read costs
// (a call into Python for a file object, the scan's setup) vanish, small
// enough to stay in the cache between the read and the scan.
constexpr std::size_t kReadSize = 1 << 20;

// The first bytes read before the encoding is settled: up to the first '>',
// which ends an XML declaration, or this many. A declaration is read only as
// far as these bytes go.
constexpr std::size_t kEncodingHeadLimit = 64 * 1024;

// The tag argument: a str (its UTF-8 bytes) or bytes.
std::string tag_bytes(const py::handle tag) {
    if (PyUnicode_Check(tag.ptr())) return tag.cast<std::string>();
    if (PyBytes_Check(tag.ptr())) return std::string(PyBytes_AS_STRING(tag.ptr()), PyBytes_GET_SIZE(tag.ptr()));
    throw py::type_error(std::string("tag must be str or bytes, not ") + Py_TYPE(tag.ptr())->tp_name);
}

// The bytes a file object's read() gave, which must be bytes or bytearray.
std::string_view read_result(const py::object& piece) {
    if (PyBytes_Check(piece.ptr())) return {PyBytes_AS_STRING(piece.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(piece.ptr()))};
    if (PyByteArray_Check(piece.ptr())) {
        return {PyByteArray_AS_STRING(piece.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(piece.ptr()))};
    }
    throw py::type_error("read() of the file object gave " + std::string(Py_TYPE(piece.ptr())->tp_name) +
                         ", not bytes");
}

}  // namespace

// What iter_records and scan_records return: the input, the decoder that
// makes it UTF-8 when it needs one, and the splitter.
// The entities of the document type declaration in the file's first
// `before` bytes, read from its start up to its first record (a declaration
// comes before the root element); null when there are none.
std::shared_ptr<const EntityTable> declared_entities(FileStream& file, const std::string& tag, std::uint64_t before) {
    RecordSplitter prologue(tag, false);
    prologue.read_entities();
    file.seek(0);
    std::uint64_t read = 0;
    Record record;
    while (read < before && !prologue.next(record) && !prologue.ended()) {
        const std::size_t n = std::max(kReadSize, prologue.wanted());
        const std::size_t got = file.read(prologue.room(n), n);
        read += got;
        if (got == 0) {
            prologue.end();
        } else {
            prologue.added(got);
        }
    }
    return prologue.entities();
}

class RecordScan {
public:
    enum class Yield { Spans, Documents };

    RecordScan(py::handle source, std::string tag, bool keep_bytes, Yield yield, bool decode)
        : splitter_(std::move(tag), keep_bytes), yield_(yield), decode_(decode) {
        // A decoded record expands the entities its document declared.
        if (decode) splitter_.read_entities();
        PathArgument path;
        if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) && py::hasattr(source, "read")) {
            read_ = source.attr("read");
        } else if (path.load(source)) {
            py::gil_scoped_release release;
            file_.emplace(path.path);
        } else {
            throw py::type_error(std::string("source must be a path or a binary file object, not ") +
                                 Py_TYPE(source.ptr())->tp_name);
        }
        settle_encoding();
    }

    // The records a scan of the file at `path` listed between byte offsets
    // `start` and `end`, the first `depth` elements deep: read from the file
    // there, with no enclosing tags made up (RecordSplitter::start_at). The
    // bytes are UTF-8 as they stand, since the scan's offsets were the
    // file's. Ending otherwise than `count` records ending at `end` raises
    // RuntimeError: the file changed since.
    RecordScan(const std::string& path, std::uint64_t start, std::uint64_t end, int depth, std::uint64_t count,
               std::string tag, bool decode)
        : splitter_(tag, true), yield_(Yield::Spans), decode_(decode), range_(Range{start, end, count}) {
        if (end < start || depth < 0 || depth > kMaxOpenDepth) throw py::value_error("not a range of records");
        {
            py::gil_scoped_release release;
            file_.emplace(path);
            // The declaration lies before the file's first record, so
            // before any range: each range reads it again from there.
            if (decode && start != 0) splitter_.use_entities(declared_entities(*file_, tag, start));
            file_->seek(start);
        }
        path_ = path;
        splitter_.start_at(start, depth);
        left_ = end - start;
    }

    bool transcoded() const { return decoder_.has_value(); }
    const std::shared_ptr<const EntityTable>& entities() const { return splitter_.entities(); }

    // The next record as the splitter hands it out (its bytes valid until
    // the next call); false at the end of the input.
    bool next_record(Record& record) {
        if (busy_) throw py::value_error("RecordScan is already running in another thread");
        busy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy_};
        while (!splitter_.next(record)) {
            if (splitter_.ended()) {
                if (range_) check_range_end();
                return false;
            }
            read_more();
        }
        if (range_) check_range_record(record);
        return true;
    }

    // The next record, or a null object at the end of the input.
    py::object next() {
        Record record;
        if (!next_record(record)) return py::object();
        if (yield_ == Yield::Spans) {
            return py::make_tuple(record.offset, record.length, record.depth,
                                  py::bytes(record.bytes.data(), record.bytes.size()));
        }
        XmlArgument xml = XmlArgument::own(copy_bytes(record.bytes.data(), record.bytes.size()));
        xml.form = XmlArgument::Form::AsGiven;
        return new_document(std::move(xml), ParseOptions{decode_, record.depth, splitter_.entities()});
    }

private:
    // Raw bytes of the input, up to `n`; empty at its end.
    py::object read_raw(std::size_t n) {
        if (read_) {
            py::object piece = read_(n);
            read_result(piece);
            return piece;
        }
        std::unique_ptr<char[]> block(new char[n]);
        std::size_t got = 0;
        {
            py::gil_scoped_release release;
            got = file_->read(block.get(), n);
        }
        return py::bytes(block.get(), got);
    }

    // Reads the first bytes and settles how they become UTF-8, as parse()
    // settles it for a whole document.
    void settle_encoding() {
        std::string head;
        bool at_end = false;
        while (head.size() < kEncodingHeadLimit && head.find('>') == std::string::npos) {
            const py::object piece = read_raw(kEncodingHeadLimit - head.size());
            const std::string_view bytes = read_result(piece);
            if (bytes.empty()) {
                at_end = true;
                break;
            }
            head.append(bytes);
        }
        SourceEncoding choice = choose_encoding(head);
        if (!choice.codec.empty()) {
            decoder_.emplace(py::module_::import("codecs").attr("getincrementaldecoder")(choice.codec)("strict"));
            label_ = std::move(choice.label);
            raw_offset_ = choice.mark_size;
            head.erase(0, choice.mark_size);
        }
        add(head, at_end);
    }

    // Adds raw input bytes (through the decoder when there is one); at the
    // end of the input, ends the splitter.
    void add(std::string_view raw, bool at_end) {
        if (decoder_) {
            const std::size_t pending = py::len(decoder_->attr("getstate")()[py::int_(0)]);
            const py::bytes piece(raw.data(), raw.size());
            PyObject* text = PyObject_CallMethodObjArgs(decoder_->ptr(), decode_name_.ptr(), piece.ptr(),
                                                        at_end ? Py_True : Py_False, nullptr);
            if (text == nullptr) throw_decode_failure(label_, raw_offset_ - pending);
            raw_offset_ += raw.size();
            const py::bytes utf8 = utf8_of_decoded(py::reinterpret_steal<py::object>(text), label_);
            const std::string_view bytes(PyBytes_AS_STRING(utf8.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(utf8.ptr())));
            add_utf8(bytes);
        } else {
            add_utf8(raw);
        }
        if (at_end) splitter_.end();
    }

    void add_utf8(std::string_view bytes) {
        if (bytes.empty()) return;
        std::memcpy(splitter_.room(bytes.size()), bytes.data(), bytes.size());
        if (bytes.size() >= kReleaseInterpreterLockSize) {
            // The splitter is this object's, and busy_ keeps other threads
            // out of it.
            py::gil_scoped_release release;
            splitter_.added(bytes.size());
        } else {
            splitter_.added(bytes.size());
        }
    }

    void read_more() {
        std::size_t n = std::max(kReadSize, splitter_.wanted());
        if (range_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
        if (file_ && !decoder_) {
            // Straight into the splitter's buffer, lock released.
            char* room = splitter_.room(n);
            py::gil_scoped_release release;
            const std::size_t got = n == 0 ? 0 : file_->read(room, n);
            left_ -= got;
            if (got == 0) {
                splitter_.end();
            } else {
                splitter_.added(got);
            }
            return;
        }
        const py::object piece = read_raw(n);
        const std::string_view bytes = read_result(piece);
        add(bytes, bytes.empty());
    }

    struct Range {
        std::uint64_t start;
        std::uint64_t end;
        std::uint64_t count;
    };

    [[noreturn]] void throw_changed() const {
        throw std::runtime_error(path_ + ": the records between bytes " + std::to_string(range_->start) + " and " +
                                 std::to_string(range_->end) + " are not those listed before (was the file changed?)");
    }

    void check_range_record(const Record& record) {
        if (seen_ == 0 && record.offset != range_->start) throw_changed();
        if (++seen_ > range_->count) throw_changed();
        last_end_ = record.offset + record.length;
    }

    void check_range_end() const {
        if (seen_ != range_->count || last_end_ != range_->end) throw_changed();
    }

    RecordSplitter splitter_;
    Yield yield_;
    bool decode_;
    std::optional<FileStream> file_;
    py::object read_;                    // a file object's read, or none
    std::optional<py::object> decoder_;  // the incremental decoder, when the input needs one
    py::str decode_name_{"decode"};
    std::string label_;                  // the encoding, as messages name it
    std::size_t raw_offset_ = 0;         // input bytes given to the decoder so far
    bool busy_ = false;
    // A range of a file: what the listing said, and what was found.
    std::optional<Range> range_;
    std::string path_;
    std::uint64_t left_ = ~std::uint64_t{0};  // bytes of the file still to read
    std::uint64_t seen_ = 0;
    std::uint64_t last_end_ = 0;
};

RecordReader::RecordReader(py::handle source, std::string tag, bool decode) {
    if (PyTuple_Check(source.ptr()) && PyTuple_GET_SIZE(source.ptr()) == 5) {
        const py::tuple range = py::reinterpret_borrow<py::tuple>(source);
        PathArgument path;
        if (!path.load(range[0])) throw py::type_error("a range of records starts with a path");
        scan_ = std::make_unique<RecordScan>(path.path, range[1].cast<std::uint64_t>(), range[2].cast<std::uint64_t>(),
                                             range[3].cast<int>(), range[4].cast<std::uint64_t>(), std::move(tag),
                                             decode);
    } else {
        scan_ = std::make_unique<RecordScan>(source, std::move(tag), true, RecordScan::Yield::Spans, decode);
    }
}

RecordReader::~RecordReader() = default;

bool RecordReader::next(Record& record) { return scan_->next_record(record); }

const std::shared_ptr<const EntityTable>& RecordReader::entities() const { return scan_->entities(); }

namespace {

// The iterator of iter_records and scan_records, a plain CPython type as
// Document and Element are: as a pybind11 class, each next() went through
// the interpreter's lookup of __next__ and pybind11's dispatcher, about 900
// instructions a record under callgrind, more than splitting a 1 KB record
// takes (about 700).
struct RecordScanObject {
    PyObject_HEAD
    RecordScan* scan;
};

PyTypeObject* record_scan_type = nullptr;

PyObject* record_scan_next(PyObject* self) {
    RecordScan& scan = *reinterpret_cast<RecordScanObject*>(self)->scan;
    // Null without an error set at the end: StopIteration.
    return guarded([&] { return scan.next().release().ptr(); }, static_cast<PyObject*>(nullptr));
}

PyObject* record_scan_transcoded(PyObject* self, void* /*closure*/) {
    return PyBool_FromLong(reinterpret_cast<RecordScanObject*>(self)->scan->transcoded());
}

void record_scan_dealloc(PyObject* self) {
    delete reinterpret_cast<RecordScanObject*>(self)->scan;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyGetSetDef record_scan_members[] = {
    {"transcoded", record_scan_transcoded, nullptr,
     "Whether the input was converted to UTF-8 before the scan (settled when the iterator is made).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot record_scan_slots[] = {
    {Py_tp_doc, const_cast<char*>("The iterator scan_records returns: (offset, length, depth, data) for each record.")},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(record_scan_next)},
    {Py_tp_getset, record_scan_members},
    {Py_tp_dealloc, reinterpret_cast<void*>(record_scan_dealloc)},
    {0, nullptr},
};

PyType_Spec record_scan_description = {"_larkspin.RecordScan", sizeof(RecordScanObject), 0, Py_TPFLAGS_DEFAULT,
                                       record_scan_slots};

py::object new_record_scan(std::unique_ptr<RecordScan> scan) {
    auto* object = PyObject_New(RecordScanObject, record_scan_type);
    if (object == nullptr) throw py::error_already_set();
    object->scan = scan.release();
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(object));
}

}  // namespace

void add_record_functions(py::module_& module) {
    if (record_scan_type == nullptr) record_scan_type = make_type(record_scan_description);
    module.add_object("RecordScan", reinterpret_cast<PyObject*>(record_scan_type));

    module.def(
        "iter_records",
        [](py::handle source, py::handle tag, bool decode) {
            return new_record_scan(
                std::make_unique<RecordScan>(source, tag_bytes(tag), true, RecordScan::Yield::Documents, decode));
        },
        py::arg("source"), py::arg("tag"), py::kw_only(), py::arg("decode") = false,
        "One Document per record of `source`, a path or a binary file object, read in pieces.");
    module.def(
        "scan_records",
        [](py::handle source, py::handle tag, bool decode, bool with_data) {
            return new_record_scan(
                std::make_unique<RecordScan>(source, tag_bytes(tag), with_data, RecordScan::Yield::Spans, decode));
        },
        py::arg("source"), py::arg("tag"), py::kw_only(), py::arg("decode") = false, py::arg("with_data") = true,
        "The records iter_records would parse, as (offset, length, depth, data), without parsing them.");
    module.def(
        "parse_record",
        [](XmlArgument data, int depth, bool decode) {
            data.form = XmlArgument::Form::AsGiven;
            return DocumentResult{new_document(std::move(data), ParseOptions{decode, depth})};
        },
        py::arg("data"), py::arg("depth"), py::kw_only(), py::arg("decode") = false,
        "Parse one record's UTF-8 bytes as it is parsed `depth` elements deep (0 to 255), as iter_records does.");
}

}  // namespace larkspin
