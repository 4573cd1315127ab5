#include "python/tables.h"

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "python/native_document.h"
#include "python/query_methods.h"
#include "python/records.h"
#include "tables/ordered_workers.h"
#include "tables/table.h"
#include "xpath/nesting.h"
#include "xpath/value.h"

namespace py = pybind11;

namespace larkspin {

using tables::Batch;
using tables::Chunk;
using tables::ColumnType;
using tables::RowPlan;
using tables::TableData;

namespace {

// A chunk closes after the record that passes its size, so its bytes are
// reserved with room for a record of this size beyond it.
constexpr std::size_t kReserveSlack = 64 * 1024;
// Chunks in flight per worker thread.
constexpr std::size_t kInFlightPerWorker = 4;
// How long the calling thread waits for a batch before it looks at pending
// signals (Ctrl-C): well within the tenth of a second a user notices.
constexpr std::chrono::milliseconds kSignalPoll{20};

// The fields argument, as the package passes it: None (inferred), or a list
// of (name, query) pairs, each query a str, bytes or an XPath, compiled once
// here for every reader (tables::make_field).
std::vector<tables::FieldSpec> compile_fields(const py::handle fields, const py::dict& types) {
    std::vector<tables::FieldSpec> compiled_fields;
    if (fields.is_none()) return compiled_fields;
    for (const py::handle pair : fields) {
        auto name = pair[py::int_(0)].cast<std::string>();
        const py::object query = pair[py::int_(1)];
        const ColumnType type =
            types.contains(name) ? *tables::type_of_name(types[py::str(name)].cast<std::string>()) : ColumnType::String;
        if (std::shared_ptr<const xpath::Query> compiled = shared_compiled_xpath(query.ptr())) {
            compiled_fields.push_back(tables::make_field(std::move(name), std::move(compiled), type));
        } else if (PyUnicode_Check(query.ptr()) || PyBytes_Check(query.ptr())) {
            compiled_fields.push_back(tables::make_field(std::move(name), query.cast<std::string>(), type));
        } else {
            throw py::type_error("field '" + name + "': a query is an XPath, str or bytes, not " +
                                 Py_TYPE(query.ptr())->tp_name);
        }
    }
    return compiled_fields;
}

// An inferred column's type applies to the keys it can name: "@x" to the
// attribute x; "x" to the child element x and to the attribute x unless
// "@x" is given too.
std::unordered_map<std::string, ColumnType> inferred_types(const py::dict& types) {
    std::unordered_map<std::string, ColumnType> by_key;
    for (const auto& item : types) {
        const auto name = item.first.cast<std::string>();
        const ColumnType type = *tables::type_of_name(item.second.cast<std::string>());
        if (!name.empty() && name[0] == '@') {
            by_key[tables::kAttributeKey + name.substr(1)] = type;
        } else {
            by_key[tables::kChildKey + name] = type;
            by_key.emplace(tables::kAttributeKey + name, type);
        }
    }
    return by_key;
}

// How messages name a source.
std::string source_name(const py::handle source) {
    PathArgument path;
    if (PyTuple_Check(source.ptr()) && PyTuple_GET_SIZE(source.ptr()) > 0 && path.load(PyTuple_GET_ITEM(source.ptr(), 0))) {
        return path.path;
    }
    if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) && py::hasattr(source, "read")) {
        const py::object name = py::getattr(source, "name", py::none());
        if (PyUnicode_Check(name.ptr())) return name.cast<std::string>();
    } else if (path.load(source)) {
        return path.path;
    }
    return "<" + py::type::handle_of(source).attr("__name__").cast<std::string>() + ">";
}

// A failure of reading a source, naming it when the message does not: the
// parser's 4 GiB limit and an encoding's failure say only where.
std::exception_ptr named_failure(std::exception_ptr failure, const std::string& name) {
    try {
        std::rethrow_exception(failure);
    } catch (const py::value_error& error) {
        return std::make_exception_ptr(py::value_error(name + ": " + error.what()));
    } catch (const std::length_error& error) {
        return std::make_exception_ptr(std::length_error(name + ": " + error.what()));
    } catch (...) {
        return failure;
    }
}

// The size of a path source, raising the OSError Python's os.stat would
// (FileNotFoundError, IsADirectoryError, ...); nothing for other sources.
std::optional<std::uint64_t> path_size(const py::handle source) {
    if (PyTuple_Check(source.ptr())) return std::nullopt;
    if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) && py::hasattr(source, "read")) {
        return std::nullopt;
    }
    PathArgument path;
    if (!path.load(source)) return std::nullopt;  // RecordReader raises the TypeError
    if (path.path.find('\0') != std::string::npos) return std::nullopt;  // and the ValueError
    struct stat info {};
    if (::stat(path.path.c_str(), &info) != 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, source.ptr());
        throw py::error_already_set();
    }
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, source.ptr());
        throw py::error_already_set();
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// Feeds the records of a sequence of sources, read on the calling thread,
// to the workers in chunks, and takes their batches back in order.
class BatchSource {
public:
    // A chunk closes at `chunk_rows` records or `chunk_bytes` bytes of them.
    BatchSource(py::object sources, std::string tag, RowPlan plan, int workers, std::size_t chunk_rows,
                std::size_t chunk_bytes)
        : sources_(std::move(sources)),
          tag_(std::move(tag)),
          plan_(std::move(plan)),
          chunk_rows_(chunk_rows),
          chunk_bytes_(chunk_bytes) {
        // The calling thread is a worker too while it waits for a batch
        // (OrderedWorkers::help), so `workers` threads in all read chunks:
        // on a machine of two cores, a third thread that mostly waited
        // would leave the splitting to share a core with a worker.
        if (workers > 1) pool_ = std::make_unique<tables::OrderedWorkers>(plan_, workers - 1);
        limit_ = pool_ ? kInFlightPerWorker * static_cast<std::size_t>(workers) : 1;
    }

    const RowPlan& plan() const { return plan_; }

    // The next batch in order; nothing once every source is read. Raises a
    // failure when its batch is reached, having stopped every thread.
    std::optional<Batch> next() {
        try {
            return next_batch();
        } catch (...) {
            stop();
            throw;
        }
    }

    // Stops and joins the workers; the sources are not read further.
    void stop() {
        if (pool_) pool_->stop();
        here_.clear();
        reader_.reset();
        input_done_ = true;
    }

private:
    std::size_t in_flight() const { return pool_ ? pool_->in_flight() : here_.size(); }

    std::optional<Batch> next_batch() {
        while (!input_done_ && in_flight() < limit_) feed();
        if (in_flight() == 0) return std::nullopt;
        Batch batch;
        if (pool_) {
            for (;;) {
                bool ready;
                {
                    py::gil_scoped_release release;
                    ready = pool_->wait_oldest(std::chrono::milliseconds(0)) ||
                            (!pool_->help() && pool_->wait_oldest(kSignalPoll));
                }
                if (ready) break;
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            }
            batch = pool_->take_oldest();
        } else {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            batch = std::move(here_.front());
            here_.pop_front();
        }
        if (batch.failure) std::rethrow_exception(batch.failure);
        return batch;
    }

    // Reads until a chunk (or a batch without work) is handed on, or the
    // input is over.
    void feed() {
        while (!input_done_) {
            if (!reader_ && !open_next()) return;
            Record record;
            bool found = false;
            try {
                found = reader_->next(record);
            } catch (...) {
                fail(named_failure(std::current_exception(), *name_));
                return;
            }
            if (!found) {
                reader_.reset();
                if (size_ && *size_ > source_end_) chunk_.covered += *size_ - source_end_;
                if (hand_on()) return;
                continue;
            }
            // Room for a whole chunk at once: growing by doubling would copy
            // every chunk's bytes about twice more.
            if (chunk_.bytes.capacity() < chunk_bytes_) chunk_.bytes.reserve(chunk_bytes_ + kReserveSlack);
            tables::RecordSlice slice{chunk_.bytes.size(), static_cast<std::size_t>(record.length), record.offset,
                                      record.depth};
            // The declaration comes before the records, so the first
            // record's entities are every record's.
            if (chunk_.records.empty()) chunk_.entities = reader_->entities();
            chunk_.bytes.append(record.bytes);
            chunk_.records.push_back(slice);
            chunk_.covered += record.offset + record.length - source_end_;
            source_end_ = record.offset + record.length;
            if (chunk_.records.size() >= chunk_rows_ || chunk_.bytes.size() >= chunk_bytes_) {
                hand_on();
                return;
            }
        }
    }

    // Opens the next source; false (the input over) when there is none or
    // it cannot be opened, which is then a failure in order.
    bool open_next() {
        PyObject* item = PyIter_Next(sources_.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) {
                fail(std::make_exception_ptr(py::error_already_set()));
            } else {
                input_done_ = true;
                hand_on();
            }
            return false;
        }
        const py::object source = py::reinterpret_steal<py::object>(item);
        try {
            name_ = std::make_shared<const std::string>(source_name(source));
            size_ = path_size(source);
            reader_ = std::make_unique<RecordReader>(source, tag_, plan_.decode);
        } catch (...) {
            fail(name_ ? named_failure(std::current_exception(), *name_) : std::current_exception());
            return false;
        }
        source_end_ = 0;
        chunk_.source = name_;
        return true;
    }

    // Hands the chunk on when it holds records or covers bytes; true when
    // it did.
    bool hand_on() {
        if (chunk_.records.empty()) {
            if (chunk_.covered == 0) return false;
            Batch batch;
            batch.covered = chunk_.covered;
            chunk_.covered = 0;
            submit_done(std::move(batch));
            return true;
        }
        Chunk chunk = std::move(chunk_);
        chunk_ = Chunk();
        chunk_.source = name_;
        if (pool_) {
            pool_->submit(std::move(chunk));
        } else {
            // One worker: the calling thread is it, with the lock released.
            py::gil_scoped_release release;
            here_.push_back(tables::read_chunk(plan_, chunk, stop_here_));
        }
        return true;
    }

    // A failure reading the input: what was read before it goes out first,
    // then the failure, then nothing more.
    void fail(std::exception_ptr failure) {
        reader_.reset();
        hand_on();
        Batch batch;
        batch.failure = std::move(failure);
        submit_done(std::move(batch));
        input_done_ = true;
    }

    void submit_done(Batch batch) {
        if (pool_) {
            pool_->submit_done(std::move(batch));
        } else {
            here_.push_back(std::move(batch));
        }
    }

    py::object sources_;  // an iterator
    std::string tag_;
    RowPlan plan_;
    std::size_t chunk_rows_;
    std::size_t chunk_bytes_;
    std::unique_ptr<tables::OrderedWorkers> pool_;  // none: one worker, the calling thread
    std::size_t limit_ = 1;
    std::deque<Batch> here_;  // batches made in the calling thread, in order
    std::atomic<bool> stop_here_{false};
    std::unique_ptr<RecordReader> reader_;
    std::shared_ptr<const std::string> name_;
    std::optional<std::uint64_t> size_;
    std::uint64_t source_end_ = 0;  // where the source's last record ended
    Chunk chunk_;
    bool input_done_ = false;
};

// --- Table ---------------------------------------------------------------------------------------

struct Table {
    std::shared_ptr<const TableData> data;
};

py::object import_for(const char* module, const char* extra) {
    try {
        return py::module_::import(module);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        throw py::import_error(std::string("this needs ") + module + ": pip install \"larkspin[" + extra + "]\"");
    }
}

void release_schema_capsule(PyObject* capsule) {
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
    if (schema == nullptr) {
        PyErr_Clear();
        return;
    }
    if (schema->release != nullptr) schema->release(schema);
    delete schema;
}

void release_stream_capsule(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (stream == nullptr) {
        PyErr_Clear();
        return;
    }
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
}

py::capsule schema_capsule(const Table& table) {
    auto schema = std::make_unique<ArrowSchema>();
    tables::export_schema(*table.data, schema.get());
    PyObject* capsule = PyCapsule_New(schema.get(), "arrow_schema", &release_schema_capsule);
    if (capsule == nullptr) {
        schema->release(schema.get());
        throw py::error_already_set();
    }
    schema.release();
    return py::reinterpret_steal<py::capsule>(capsule);
}

py::capsule stream_capsule(const Table& table, const py::object& /*requested_schema*/) {
    // A requested schema may be ignored (the consumer then casts): the
    // columns have one layout each.
    auto stream = std::make_unique<ArrowArrayStream>();
    tables::export_stream(table.data, stream.get());
    PyObject* capsule = PyCapsule_New(stream.get(), "arrow_array_stream", &release_stream_capsule);
    if (capsule == nullptr) {
        stream->release(stream.get());
        throw py::error_already_set();
    }
    stream.release();
    return py::reinterpret_steal<py::capsule>(capsule);
}

// A value as Python holds it; strings are UTF-8 already (checked by the
// workers).
PyObject* value_object(const tables::Column& column, std::int64_t row) {
    if (!column.is_valid(row)) Py_RETURN_NONE;
    switch (column.type()) {
        case ColumnType::String: {
            const std::string_view text = column.string_at(row);
            return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        }
        case ColumnType::Int64: return PyLong_FromLongLong(column.int_at(row));
        case ColumnType::Float64: return PyFloat_FromDouble(column.float_at(row));
        case ColumnType::Bool: return PyBool_FromLong(column.bool_at(row));
    }
    Py_RETURN_NONE;
}

// The rows of a batch as dicts; with `empty_for_null`, read_records' form:
// "" for a field that selected nothing.
void append_rows(py::list& rows, const Batch& batch, const std::vector<py::str>& names, bool empty_for_null) {
    const py::str empty("");
    for (std::int64_t row = 0; row < batch.rows; ++row) {
        py::dict record;
        for (std::size_t c = 0; c < names.size(); ++c) {
            const tables::Column& column = batch.columns[c];
            py::object value;
            if (empty_for_null && !column.is_valid(row)) {
                value = empty;
            } else {
                value = py::reinterpret_steal<py::object>(value_object(column, row));
                if (!value) throw py::error_already_set();
            }
            record[names[c]] = value;
        }
        rows.append(std::move(record));
    }
}

std::vector<py::str> name_objects(const std::vector<std::string>& names) {
    std::vector<py::str> objects;
    objects.reserve(names.size());
    for (const std::string& name : names) objects.emplace_back(name);
    return objects;
}

py::list table_rows(const Table& table) {
    py::list rows;
    const std::vector<py::str> names = name_objects(table.data->names);
    for (const auto& batch : table.data->batches) append_rows(rows, *batch, names, false);
    return rows;
}

// --- The readers' shared arguments -----------------------------------------------------------------

RowPlan plan_of(const py::handle fields, const py::dict& types, bool decode, bool strict_types) {
    RowPlan plan;
    plan.decode = decode;
    plan.strict_types = strict_types;
    plan.fields = compile_fields(fields, types);
    if (plan.inferred()) plan.inferred_types = inferred_types(types);
    return plan;
}

// Skips batches without rows (the bytes after a source's last record).
std::optional<Batch> next_with_rows(BatchSource& source) {
    for (;;) {
        std::optional<Batch> batch = source.next();
        if (!batch || batch->rows > 0) return batch;
    }
}

// Chunks of read_table and read_records close at this many records, if
// their bytes have not closed them before.
constexpr std::size_t kChunkRows = std::size_t{1} << 16;

Table read_table(const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
                 int workers, bool decode, bool strict_types, std::size_t chunk_bytes) {
    BatchSource source(py::iter(sources), tag, plan_of(fields, types, decode, strict_types), workers, kChunkRows,
                       chunk_bytes);
    tables::TableBuilder builder(source.plan());
    while (std::optional<Batch> batch = next_with_rows(source)) builder.add(std::move(*batch));
    return Table{builder.finish()};
}

// iter_batches: tables of at most `batch_rows` rows (one chunk's worth more
// only when a single chunk is larger, which chunk_rows prevents).
class TableStream {
public:
    TableStream(const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
                int workers, bool decode, bool strict_types, std::size_t batch_rows, std::size_t chunk_bytes)
        : source_(py::iter(sources), tag, plan_of(fields, types, decode, strict_types), workers, batch_rows,
                  chunk_bytes),
          builder_(source_.plan()),
          batch_rows_(batch_rows) {}

    Table next() {
        Busy busy(busy_);
        try {
            for (;;) {
                if (!held_) held_ = next_with_rows(source_);
                if (!held_) break;
                if (!builder_.empty() && builder_.rows() + held_->rows > static_cast<std::int64_t>(batch_rows_)) break;
                builder_.add(std::move(*held_));
                held_.reset();
            }
        } catch (...) {
            close();
            throw;
        }
        if (builder_.empty()) throw py::stop_iteration();
        return Table{builder_.finish()};
    }

    void close() {
        source_.stop();
        held_.reset();
    }

private:
    struct Busy {
        explicit Busy(bool& flag) : flag_(flag) {
            if (flag_) throw py::value_error("this iterator is already running in another thread");
            flag_ = true;
        }
        ~Busy() { flag_ = false; }
        bool& flag_;
    };

    BatchSource source_;
    tables::TableBuilder builder_;
    std::size_t batch_rows_;
    std::optional<Batch> held_;
    bool busy_ = false;

};

// read_records: each batch as (list of dicts of str, input bytes covered).
class RowStream {
public:
    RowStream(const py::object& sources, const std::string& tag, const py::object& fields, int workers, bool decode,
              std::size_t chunk_bytes)
        : source_(py::iter(sources), tag, plan_of(fields, py::dict(), decode, false), workers, kChunkRows,
                  chunk_bytes) {
        for (const tables::FieldSpec& field : source_.plan().fields) names_.emplace_back(field.name);
    }

    py::tuple next() {
        if (busy_) throw py::value_error("this iterator is already running in another thread");
        busy_ = true;
        struct Done {
            bool& busy;
            ~Done() { busy = false; }
        } done{busy_};
        const std::optional<Batch> batch = source_.next();
        if (!batch) throw py::stop_iteration();
        py::list rows;
        append_rows(rows, *batch, names_, true);
        return py::make_tuple(std::move(rows), batch->covered);
    }

    void close() { source_.stop(); }

private:
    BatchSource source_;
    std::vector<py::str> names_;
    bool busy_ = false;
};

// The readers alone make these types. Made with `__new__`, an instance held
// no table and its methods read uninitialised memory (a segmentation fault),
// or a stream's close() waited forever; so `__new__` refuses, as CPython does
// for a type without one. pybind11 makes the readers' instances without
// calling tp_new.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

const py::custom_type_setup kMadeByReadersOnly([](PyHeapTypeObject* heap_type) {
    heap_type->ht_type.tp_new = refuse_new;
});

int worker_threads(int workers) {
    if (workers < 0) throw py::value_error("workers must be 0 (all cores) or more, not " + std::to_string(workers));
    return workers;
}

}  // namespace

void add_table_functions(py::module_& module) {
    py::class_<Table>(module, "Table",
                      "Records as columns, from read_table or iter_batches; read by pyarrow, Polars and DuckDB "
                      "through the Arrow PyCapsule interface.",
                      py::is_final(), kMadeByReadersOnly)
        .def_property_readonly("num_rows", [](const Table& self) { return self.data->rows; }, "The number of rows.")
        .def_property_readonly(
            "column_names", [](const Table& self) { return py::cast(self.data->names); }, "The column names, in order.")
        .def_property_readonly(
            "conversion_errors",
            [](const Table& self) {
                py::dict errors;
                for (std::size_t i = 0; i < self.data->names.size(); ++i) {
                    errors[py::str(self.data->names[i])] = self.data->conversion_errors[i];
                }
                return errors;
            },
            "For each column, how many values did not convert to its type (and are null).")
        .def("__len__", [](const Table& self) { return self.data->rows; })
        .def("__arrow_c_schema__", &schema_capsule, "The schema as an Arrow PyCapsule (a struct of the columns).")
        .def("__arrow_c_stream__", &stream_capsule, py::arg("requested_schema") = py::none(),
             "The batches as an Arrow C stream in a PyCapsule.")
        .def("to_pylist", &table_rows, "The rows as dicts, None for a null.")
        .def(
            "to_pyarrow",
            [](const py::object& self) {
                // Not pyarrow.table(self): it imports pandas, when installed,
                // to ask whether its argument is a DataFrame (48 MB resident).
                return import_for("pyarrow", "arrow").attr("RecordBatchReader").attr("from_stream")(self).attr(
                    "read_all")();
            },
            "A pyarrow.Table of the same columns (pip install \"larkspin[arrow]\").")
        .def(
            "to_pandas",
            [](const py::object& self) {
                const py::object pandas = import_for("pandas", "pandas");
                const py::object arrow = import_for("pyarrow", "pandas").attr("table")(self);
                return arrow.attr("to_pandas")(py::arg("types_mapper") = pandas.attr("ArrowDtype"));
            },
            "A pandas.DataFrame with Arrow-backed columns (pip install \"larkspin[pandas]\").")
        .def(
            "to_polars", [](const py::object& self) { return import_for("polars", "polars").attr("DataFrame")(self); },
            "A polars.DataFrame (pip install \"larkspin[polars]\").")
        .def("__repr__", [](const Table& self) {
            std::string text = "<larkspin.Table " + std::to_string(self.data->rows) + " rows: ";
            for (std::size_t i = 0; i < self.data->names.size(); ++i) {
                if (i > 0) text += ", ";
                text += self.data->names[i] + " " + tables::type_name(self.data->types[i]);
            }
            return py::str(text + ">");
        });

    py::class_<TableStream>(module, "TableStream", "The iterator iter_batches returns.", py::is_final(),
                            kMadeByReadersOnly)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &TableStream::next)
        .def("close", &TableStream::close, "Stops reading and joins the worker threads.");
    py::class_<RowStream>(module, "RowStream", "The batches behind read_records: (rows, bytes covered).",
                          py::is_final(), kMadeByReadersOnly)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &RowStream::next)
        .def("close", &RowStream::close, "Stops reading and joins the worker threads.");

    module.def(
        "read_table",
        [](const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
           int workers, bool decode, bool strict_types, std::size_t chunk_bytes) {
            return read_table(sources, tag, fields, types, worker_threads(workers), decode, strict_types,
                              chunk_bytes);
        },
        py::arg("sources"), py::arg("tag"), py::arg("fields"), py::arg("types"), py::arg("workers"),
        py::arg("decode"), py::arg("strict_types"), py::arg("chunk_bytes"),
        "The records of an iterable of sources as one Table (larkspin.read_table checks the arguments).");
    module.def(
        "iter_batches",
        [](const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
           int workers, bool decode, bool strict_types, std::size_t batch_rows, std::size_t chunk_bytes) {
            return std::make_unique<TableStream>(sources, tag, fields, types, worker_threads(workers), decode,
                                                 strict_types, batch_rows, chunk_bytes);
        },
        py::arg("sources"), py::arg("tag"), py::arg("fields"), py::arg("types"), py::arg("workers"),
        py::arg("decode"), py::arg("strict_types"), py::arg("batch_rows"), py::arg("chunk_bytes"),
        "Tables of at most batch_rows rows each (larkspin.iter_batches checks the arguments).");
    module.def(
        "record_rows",
        [](const py::object& sources, const std::string& tag, const py::object& fields, int workers, bool decode,
           std::size_t chunk_bytes) {
            return std::make_unique<RowStream>(sources, tag, fields, worker_threads(workers), decode, chunk_bytes);
        },
        py::arg("sources"), py::arg("tag"), py::arg("fields"), py::arg("workers"), py::arg("decode"),
        py::arg("chunk_bytes"),
        "read_records' rows in batches, each with the input bytes it covers.");
}

}  // namespace larkspin
