#include "python/tables.h"

#include <pybind11/stl.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "python/native_document.h"
#include "python/query_methods.h"
#include "python/records.h"
#include "tables/pipeline.h"
#include "tables/table.h"
#include "xpath/nesting.h"
#include "xpath/value.h"

namespace py = pybind11;

namespace larkspin {

using tables::Batch;
using tables::ColumnType;
using tables::RowPlan;
using tables::TableData;

namespace {

// How long the calling thread waits for a batch before it looks at pending
// signals (Ctrl-C): well within the tenth of a second a user notices.
constexpr std::chrono::milliseconds kSignalPoll{20};

// The fields argument, as the package passes it, checked (larkspin/records.py
// checks every argument of the readers): None (inferred), or a list of
// (name, query) pairs, each query a str, bytes or an XPath, compiled once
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
        } else {
            compiled_fields.push_back(tables::make_field(std::move(name), query.cast<std::string>(), type));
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

// One source as Python gives it (a path, a binary file object, a range of
// records of a file), read by RecordReader on the calling thread, with its
// failures named.
class PythonRecordSource final : public tables::RecordSource {
public:
    PythonRecordSource(const py::handle source, const std::string& tag, bool decode,
                       std::shared_ptr<const std::string> name, std::optional<std::uint64_t> size)
        : reader_(source, tag, decode), name_(std::move(name)), size_(size) {}

    bool next(Record& record) override {
        try {
            return reader_.next(record);
        } catch (...) {
            std::rethrow_exception(named_failure(std::current_exception(), *name_));
        }
    }
    std::shared_ptr<const EntityTable> entities() const override { return reader_.entities(); }
    const std::shared_ptr<const std::string>& name() const override { return name_; }
    std::optional<std::uint64_t> size() const override { return size_; }

private:
    RecordReader reader_;
    std::shared_ptr<const std::string> name_;
    std::optional<std::uint64_t> size_;
};

// The sources of a Python iterable, opened in turn on the calling thread.
class PythonRecordSources final : public tables::RecordSources {
public:
    PythonRecordSources(py::object sources, std::string tag, bool decode)
        : sources_(py::iter(std::move(sources))), tag_(std::move(tag)), decode_(decode) {}

    std::unique_ptr<tables::RecordSource> open_next() override {
        PyObject* item = PyIter_Next(sources_.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return nullptr;
        }
        const py::object source = py::reinterpret_steal<py::object>(item);
        std::shared_ptr<const std::string> name;
        try {
            name = std::make_shared<const std::string>(source_name(source));
            std::optional<std::uint64_t> size = path_size(source);
            return std::make_unique<PythonRecordSource>(source, tag_, decode_, name, size);
        } catch (...) {
            if (!name) throw;
            std::rethrow_exception(named_failure(std::current_exception(), *name));
        }
    }

private:
    py::object sources_;  // an iterator
    std::string tag_;
    bool decode_;
};

// The calling thread waits for batches with the interpreter lock released,
// and looks at pending signals (Ctrl-C) between waits.
tables::WaitHooks python_waits() {
    tables::WaitHooks hooks;
    hooks.outside_interpreter = [](const std::function<void()>& work) {
        py::gil_scoped_release release;
        work();
    };
    hooks.check_interrupt = [] {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
    hooks.poll = kSignalPoll;
    return hooks;
}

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

// Chunks of read_table and read_records close at this many records, if
// their bytes have not closed them before.
constexpr std::size_t kChunkRows = std::size_t{1} << 16;

std::unique_ptr<tables::RecordSources> python_sources(const py::object& sources, const std::string& tag,
                                                      bool decode) {
    return std::make_unique<PythonRecordSources>(sources, tag, decode);
}

Table read_table(const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
                 int workers, bool decode, bool strict_types, std::size_t chunk_bytes) {
    tables::Pipeline pipeline(python_sources(sources, tag, decode), plan_of(fields, types, decode, strict_types),
                              {workers, kChunkRows, chunk_bytes}, python_waits());
    return Table{tables::read_table(pipeline)};
}

// Keeps a second thread out of an iterator while one is in its next().
class Busy {
public:
    explicit Busy(bool& flag) : flag_(flag) {
        if (flag_) throw py::value_error("this iterator is already running in another thread");
        flag_ = true;
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() { flag_ = false; }

private:
    bool& flag_;
};

// iter_batches: the pipeline's tables of at most `batch_rows` rows, its
// chunks closing at that many records.
class TableStream {
public:
    TableStream(const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
                int workers, bool decode, bool strict_types, std::size_t batch_rows, std::size_t chunk_bytes)
        : batches_(python_sources(sources, tag, decode), plan_of(fields, types, decode, strict_types),
                   {workers, batch_rows, chunk_bytes}, python_waits(), batch_rows) {}

    Table next() {
        const Busy busy(busy_);
        std::shared_ptr<const TableData> table = batches_.next();
        if (!table) throw py::stop_iteration();
        return Table{std::move(table)};
    }

    void close() { batches_.stop(); }

private:
    tables::TableBatches batches_;
    bool busy_ = false;
};

// read_records: each of the pipeline's batches as (list of dicts of str,
// input bytes covered).
class RowStream {
public:
    RowStream(const py::object& sources, const std::string& tag, const py::object& fields, int workers, bool decode,
              std::size_t chunk_bytes)
        : pipeline_(python_sources(sources, tag, decode), plan_of(fields, py::dict(), decode, false),
                    {workers, kChunkRows, chunk_bytes}, python_waits()) {
        for (const tables::FieldSpec& field : pipeline_.plan().fields) names_.emplace_back(field.name);
    }

    py::tuple next() {
        const Busy busy(busy_);
        const std::optional<Batch> batch = pipeline_.next();
        if (!batch) throw py::stop_iteration();
        py::list rows;
        append_rows(rows, *batch, names_, true);
        return py::make_tuple(std::move(rows), batch->covered);
    }

    void close() { pipeline_.stop(); }

private:
    tables::Pipeline pipeline_;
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
        "read_table", &read_table, py::arg("sources"), py::arg("tag"), py::arg("fields"), py::arg("types"), py::arg("workers"),
        py::arg("decode"), py::arg("strict_types"), py::arg("chunk_bytes"),
        "The records of an iterable of sources as one Table (larkspin.read_table checks the arguments).");
    module.def(
        "iter_batches",
        [](const py::object& sources, const std::string& tag, const py::object& fields, const py::dict& types,
           int workers, bool decode, bool strict_types, std::size_t batch_rows, std::size_t chunk_bytes) {
            return std::make_unique<TableStream>(sources, tag, fields, types, workers, decode, strict_types,
                                                 batch_rows, chunk_bytes);
        },
        py::arg("sources"), py::arg("tag"), py::arg("fields"), py::arg("types"), py::arg("workers"),
        py::arg("decode"), py::arg("strict_types"), py::arg("batch_rows"), py::arg("chunk_bytes"),
        "Tables of at most batch_rows rows each (larkspin.iter_batches checks the arguments).");
    module.def(
        "record_rows",
        [](const py::object& sources, const std::string& tag, const py::object& fields, int workers, bool decode,
           std::size_t chunk_bytes) {
            return std::make_unique<RowStream>(sources, tag, fields, workers, decode, chunk_bytes);
        },
        py::arg("sources"), py::arg("tag"), py::arg("fields"), py::arg("workers"), py::arg("decode"),
        py::arg("chunk_bytes"),
        "read_records' rows in batches, each with the input bytes it covers.");
}

}  // namespace larkspin
