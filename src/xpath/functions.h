// The function library: the name and the number of arguments of a call pick
// one of these when the query is compiled (xpath/compile.h), and the
// evaluator dispatches on it (xpath/evaluate.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace larkspin::xpath {

// A function whose behaviour without arguments is another (it reads the
// context node instead) has an enumerator of its own for that form.
enum class Function : std::uint8_t {
    True, False, Not, Boolean, Position, Last, Count, Name, NameOfContext, LocalName, LocalNameOfContext,
    NamespaceUri, String, StringOfContext, Contains, StartsWith, EndsWith, StringLength, StringLengthOfContext,
    Substring, SubstringBefore, SubstringAfter, Concat, NormalizeSpace, NormalizeSpaceOfContext, Translate,
    Number, NumberOfContext, Sum, Floor, Ceiling, Round, Abs, Text,
    Unknown,  // a name outside the library: the call gives "" and reads no argument
};

// The function a call of `name` with `arguments` arguments runs; names are
// compared byte for byte.
Function resolve_function(std::string_view name, std::size_t arguments);

}  // namespace larkspin::xpath
