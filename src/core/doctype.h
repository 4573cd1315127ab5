// The document type declaration as an XML processor reads it: where it ends
// (its internal subset may hold '>' and ']' inside quoted literals, comments
// and processing instructions), and the general entities its internal subset
// declares, for the decoding reading (ParseOptions::decode) to expand.
//
// Only what XML 1.0 lets a non-validating processor read is read:
// - general entities with a literal value; their replacement text is the
//   literal with line ends made line feeds (2.11) and character references
//   replaced (4.5), other references kept as written, to be expanded where
//   the entity is used;
// - external entities (SYSTEM, PUBLIC) are noted, so that a later internal
//   declaration of the same name does not win, but never opened;
// - the first declaration of a name wins, and the five predefined entities
//   keep their meaning whatever declares them;
// - after a parameter-entity reference, which is never expanded, no further
//   declaration is read (4.1: it could have declared them differently).
//
// The default reading keeps its own, simpler rule (parser.cpp: brackets
// counted); well-formedness checking (serialize/wellformed.h) skips the
// declaration by this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace larkspin {

// The general entities of an internal subset. Immutable once read, so one
// table may serve every record of a stream on any thread; it owns the
// replacement texts that nodes read from them point into.
class EntityTable {
public:
    struct Entity {
        std::string_view name;         // into the table
        std::string_view replacement;  // into the table; empty for an external entity
        bool external;
    };

    // The entity declared as `name`, or null when none is (or only one of
    // the five predefined names is).
    const Entity* find(std::string_view name) const {
        const auto it = by_name_.find(name);
        return it == by_name_.end() ? nullptr : &it->second;
    }
    bool empty() const { return by_name_.empty(); }
    // Whether any entity is internal: only those are ever expanded.
    bool has_internal() const { return has_internal_; }
    // The document type declaration the table was read from, as written:
    // read_doctype of these bytes gives the table again (a pickled record
    // carries them, since its bytes do not hold the declaration).
    std::string_view declaration() const { return {declaration_.data(), declaration_.size()}; }
    // Whether `bytes` lie in the table's own storage, as the names of nodes
    // read from a replacement text do.
    bool holds(std::string_view bytes) const {
        return bytes.data() >= text_.data() && bytes.data() + bytes.size() <= text_.data() + text_.size();
    }

private:
    friend class EntityTableBuilder;
    std::vector<char> text_;  // names and replacement texts, back to back
    std::vector<char> declaration_;
    std::unordered_map<std::string_view, Entity> by_name_;
    bool has_internal_ = false;
};

// Reads the declaration whose '<' is at `lt` (the bytes "<!DOCTYPE" or
// "<!doctype" start there) and returns the position just past its closing
// '>', or npos when the input ends first. When `entities` is not null it is
// set to the table of the general entities the internal subset declares
// (null when it declares none, and when the input ends inside the
// declaration).
std::size_t read_doctype(const char* source, std::size_t n, std::size_t lt,
                         std::shared_ptr<const EntityTable>* entities);

}  // namespace larkspin
