// Records into tables, from Python: the class Table (the Arrow PyCapsule
// interface over tables/table.h) and the one native entry point behind
// read_table, iter_batches, read_records and the Dask readers: the records
// of these sources, read at their depths, into batches on native threads.
#pragma once

#include <pybind11/pybind11.h>

namespace larkspin {

// Registers Table, TableStream, read_table, iter_batches and record_rows.
void add_table_functions(pybind11::module_& module);

}  // namespace larkspin
