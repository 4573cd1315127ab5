// The function library of both readings, in one table. Each function (each
// enumerator of Function) has a row: the name a query writes, the readings
// that know it, the arguments it takes, the type it gives, whether its
// arguments must be node-sets, the string test it is, and what of its
// context it reads. Both compilers resolve a call against it by name and
// number of arguments (resolve_function), the standard reading's compiler
// checks the arguments and types with it (xpath/standard_compile.h), the
// analysis pass (xpath/analyse.h) reads its result types and context reads,
// and the evaluator's library (xpath/evaluator/library.cpp) its string tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xpath/readings.h"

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

// What an expression gives, as far as the compiler can tell.
enum class StaticType : std::uint8_t { NodeSet, String, Number, Boolean, Any };

// contains(), starts-with() and ends-with(), which the evaluator answers
// with their arguments viewed in place.
enum class StringTest : std::uint8_t { None, Contains, StartsWith, EndsWith };

// What of its context a function reads besides its arguments.
enum ContextRead : std::uint8_t {
    kNoContext = 0,
    kContextNode = 1,      // the forms without arguments, text() and lang()
    kContextPosition = 2,  // position()
    kContextSize = 4,      // last()
};

// The most arguments of a function that takes any number of them (concat()).
inline constexpr std::size_t kAnyNumber = SIZE_MAX;

struct FunctionInfo {
    std::string_view name;  // as a query writes it; a form without arguments has its function's
    Function function;      // the row's own enumerator: the rows are in the enumeration's order
    std::uint8_t readings;  // Readings bits
    std::size_t min_arguments;
    std::size_t max_arguments;  // kAnyNumber: no limit
    StaticType result;
    bool node_set_arguments;  // each argument must give a node-set
    StringTest string_test;
    std::uint8_t reads;  // ContextRead bits
};

namespace function_table_detail {

using F = Function;
using T = StaticType;
using S = StringTest;
constexpr std::uint8_t kBoth = kBothReadings, kTolerant = kTolerantReading, kStandard = kStandardReading;
constexpr std::size_t kAny = kAnyNumber;

inline constexpr std::array<FunctionInfo, static_cast<std::size_t>(Function::Unknown) + 1> kRows = {{
    // name, function, readings, arguments (least, most), result, node-set arguments, string test, context read
    {"true",             F::True,                    kBoth,     0, 0,    T::Boolean, false, S::None,       kNoContext},
    {"false",            F::False,                   kBoth,     0, 0,    T::Boolean, false, S::None,       kNoContext},
    {"not",              F::Not,                     kBoth,     1, 1,    T::Boolean, false, S::None,       kNoContext},
    {"boolean",          F::Boolean,                 kBoth,     1, 1,    T::Boolean, false, S::None,       kNoContext},
    {"position",         F::Position,                kBoth,     0, 0,    T::Number,  false, S::None,       kContextPosition},
    {"last",             F::Last,                    kBoth,     0, 0,    T::Number,  false, S::None,       kContextSize},
    {"count",            F::Count,                   kBoth,     1, 1,    T::Number,  true,  S::None,       kNoContext},
    {"name",             F::Name,                    kBoth,     1, 1,    T::String,  true,  S::None,       kNoContext},
    {"name",             F::NameOfContext,           kBoth,     0, 0,    T::String,  false, S::None,       kContextNode},
    {"local-name",       F::LocalName,               kBoth,     1, 1,    T::String,  true,  S::None,       kNoContext},
    {"local-name",       F::LocalNameOfContext,      kBoth,     0, 0,    T::String,  false, S::None,       kContextNode},
    {"namespace-uri",    F::NamespaceUri,            kBoth,     1, 1,    T::String,  true,  S::None,       kNoContext},
    {"string",           F::String,                  kBoth,     1, 1,    T::String,  false, S::None,       kNoContext},
    {"string",           F::StringOfContext,         kBoth,     0, 0,    T::String,  false, S::None,       kContextNode},
    {"contains",         F::Contains,                kBoth,     2, 2,    T::Boolean, false, S::Contains,   kNoContext},
    {"starts-with",      F::StartsWith,              kBoth,     2, 2,    T::Boolean, false, S::StartsWith, kNoContext},
    {"ends-with",        F::EndsWith,                kTolerant, 2, 2,    T::Boolean, false, S::EndsWith,   kNoContext},
    {"string-length",    F::StringLength,            kBoth,     1, 1,    T::Number,  false, S::None,       kNoContext},
    {"string-length",    F::StringLengthOfContext,   kBoth,     0, 0,    T::Number,  false, S::None,       kContextNode},
    {"substring",        F::Substring,               kBoth,     2, 3,    T::String,  false, S::None,       kNoContext},
    {"substring-before", F::SubstringBefore,         kBoth,     2, 2,    T::String,  false, S::None,       kNoContext},
    {"substring-after",  F::SubstringAfter,          kBoth,     2, 2,    T::String,  false, S::None,       kNoContext},
    {"concat",           F::Concat,                  kBoth,     2, kAny, T::String,  false, S::None,       kNoContext},
    {"normalize-space",  F::NormalizeSpace,          kBoth,     1, 1,    T::String,  false, S::None,       kNoContext},
    {"normalize-space",  F::NormalizeSpaceOfContext, kBoth,     0, 0,    T::String,  false, S::None,       kContextNode},
    {"translate",        F::Translate,               kBoth,     3, 3,    T::String,  false, S::None,       kNoContext},
    {"number",           F::Number,                  kBoth,     1, 1,    T::Number,  false, S::None,       kNoContext},
    {"number",           F::NumberOfContext,         kBoth,     0, 0,    T::Number,  false, S::None,       kContextNode},
    {"sum",              F::Sum,                     kBoth,     1, 1,    T::Number,  true,  S::None,       kNoContext},
    {"floor",            F::Floor,                   kBoth,     1, 1,    T::Number,  false, S::None,       kNoContext},
    {"ceiling",          F::Ceiling,                 kBoth,     1, 1,    T::Number,  false, S::None,       kNoContext},
    {"round",            F::Round,                   kBoth,     1, 1,    T::Number,  false, S::None,       kNoContext},
    {"abs",              F::Abs,                     kTolerant, 1, 1,    T::Number,  false, S::None,       kNoContext},
    {"text",             F::Text,                    kTolerant, 0, 0,    T::String,  false, S::None,       kContextNode},
    {"namespace-uri",    F::NamespaceUriOfContext,   kStandard, 0, 0,    T::String,  false, S::None,       kContextNode},
    {"id",               F::Id,                      kStandard, 1, 1,    T::NodeSet, false, S::None,       kNoContext},
    {"lang",             F::Lang,                    kStandard, 1, 1,    T::Boolean, false, S::None,       kContextNode},
    // A name outside the reading's library, which the tolerant reading runs
    // as "" and the standard one refuses; no name resolves to this row.
    {"",                 F::Unknown,                 0,         0, kAny, T::String,  false, S::None,       kNoContext},
}};

constexpr bool in_enumeration_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].function) != i) return false;
    }
    return true;
}
static_assert(in_enumeration_order(), "function_info indexes the rows by enumerator");

}  // namespace function_table_detail

constexpr const FunctionInfo& function_info(Function function) {
    return function_table_detail::kRows[static_cast<std::size_t>(function)];
}

// position() and last(), whose values are their context's position and size.
constexpr bool reads_position_or_size(Function function) {
    return (function_info(function).reads & (kContextPosition | kContextSize)) != 0;
}

struct ResolvedFunction {
    Function function = Function::Unknown;  // Unknown: the reading knows no function of that name
    bool arguments_fit = false;             // some form of the function takes that many arguments
    // The arguments the name's forms in the reading take, together.
    std::size_t min_arguments = 0;
    std::size_t max_arguments = 0;
};

// The function a call of `name` with `arguments` arguments runs in `reading`
// (names compared byte for byte): the form that takes that many arguments;
// when none does, the name's first form (the one with arguments), which the
// tolerant reading runs and the standard one refuses.
ResolvedFunction resolve_function(std::string_view name, std::size_t arguments, Readings reading);

}  // namespace larkspin::xpath
