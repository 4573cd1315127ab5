// Records of an input of any size, from Python: iter_records, scan_records
// and parse_record (core/records.h does the splitting).
#pragma once

#include <pybind11/pybind11.h>

namespace larkspin {

// Registers the class RecordScan and the three functions on `module`.
void add_record_functions(pybind11::module_& module);

}  // namespace larkspin
