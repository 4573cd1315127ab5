// Records into tables, from Python: the sources Python reads (paths, binary
// file objects, ranges of records of a file, through RecordReader) as a
// tables::RecordSources, the wait hooks that release the interpreter lock and
// look at Ctrl-C, and the hand-over of the pipeline's batches
// (tables/pipeline.h): the class Table (the Arrow PyCapsule interface over
// tables/table.h), TableStream (iter_batches) and RowStream (read_records'
// rows, a null read as ""). Chunking, order, byte accounting and failures are
// the pipeline's; the arguments were checked by larkspin/records.py.
#pragma once

#include <pybind11/pybind11.h>

namespace larkspin {

// Registers Table, TableStream, read_table, iter_batches and record_rows.
void add_table_functions(pybind11::module_& module);

}  // namespace larkspin
