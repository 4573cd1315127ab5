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
    // The standard reading's library only.
    NamespaceUriOfContext, Id, Lang,
    Unknown,  // a name outside the library: the call gives "" and reads no argument
};

// The function a call of `name` with `arguments` arguments runs; names are
// compared byte for byte.
Function resolve_function(std::string_view name, std::size_t arguments);

// What a function of the standard reading's library (XPath 1.0, section 4)
// gives and takes, for the checks its compiler makes.
enum class StaticType : std::uint8_t { NodeSet, String, Number, Boolean, Any };

struct StandardFunction {
    Function function = Function::Unknown;  // Unknown: no such function
    StaticType result = StaticType::Any;
    bool arguments_fit = false;  // the number of arguments is one the function takes
    // The arguments must be node-sets (count, sum, and the optional one of
    // name, local-name and namespace-uri).
    bool takes_node_set = false;
    std::size_t min_arguments = 0;
    std::size_t max_arguments = 0;  // SIZE_MAX: any number
};

// The XPath 1.0 function `name` called with `arguments` arguments. Only the
// 27 functions of the Recommendation are known here.
StandardFunction resolve_standard_function(std::string_view name, std::size_t arguments);

}  // namespace larkspin::xpath
