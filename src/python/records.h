// Records of an input of any size, from Python: iter_records, scan_records
// and parse_record (core/records.h does the splitting), and RecordReader,
// the table reader's way into the same scan.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/records.h"

namespace larkspin {

class RecordScan;

// One source's records, read on the calling thread with the interpreter
// lock held (a file object's read() and Python's codecs need it; a file is
// read with the lock released).
class RecordReader {
public:
    // `source` is a path, a binary file object, or a tuple (path, start,
    // end, depth, count): the `count` records that a scan of the file
    // listed from byte `start` (where a record begins, `depth` elements
    // deep) to byte `end` (where one ends). Such a range is read from the
    // file there, with no enclosing tags made up, and raises RuntimeError
    // when what it holds is not what was listed. Opening a path raises as
    // parse_file does; the encoding is settled here, as iter_records does.
    RecordReader(pybind11::handle source, std::string tag, bool decode);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    ~RecordReader();

    // The next record, its bytes valid until the next call; false at the end.
    bool next(Record& record);
    // With decode, the entities of the source's document type declaration,
    // for its records' parses (ParseOptions::entities); a range of records,
    // which starts past the declaration, has none.
    const std::shared_ptr<const EntityTable>& entities() const;

private:
    std::unique_ptr<RecordScan> scan_;
};

// Registers the class RecordScan and the three functions on `module`.
void add_record_functions(pybind11::module_& module);

}  // namespace larkspin
