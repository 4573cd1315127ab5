// The names of the function library. The evaluator dispatches on them
// (xpath/evaluate.h); the expression parser asks whether a called name is
// one of them, so that a report of what a query left unread can name a call
// of an unknown function, which evaluates to "".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace larkspin::xpath {

enum class Function : std::uint8_t {
    True, False, Not, Boolean, Position, Last, Count, Name, LocalName, NamespaceUri, String, Contains,
    StartsWith, EndsWith, StringLength, Substring, SubstringBefore, SubstringAfter, Concat, NormalizeSpace,
    Translate, Number, Sum, Floor, Ceiling, Round, Abs, Text, Unknown,
};

struct NamedFunction {
    std::string_view name;
    Function function;
};

inline constexpr std::array<NamedFunction, 28> kFunctions = {{
    {"true", Function::True}, {"false", Function::False}, {"not", Function::Not},
    {"boolean", Function::Boolean}, {"position", Function::Position}, {"last", Function::Last},
    {"count", Function::Count}, {"name", Function::Name}, {"local-name", Function::LocalName},
    {"namespace-uri", Function::NamespaceUri}, {"string", Function::String}, {"contains", Function::Contains},
    {"starts-with", Function::StartsWith}, {"ends-with", Function::EndsWith},
    {"string-length", Function::StringLength}, {"substring", Function::Substring},
    {"substring-before", Function::SubstringBefore}, {"substring-after", Function::SubstringAfter},
    {"concat", Function::Concat}, {"normalize-space", Function::NormalizeSpace},
    {"translate", Function::Translate}, {"number", Function::Number}, {"sum", Function::Sum},
    {"floor", Function::Floor}, {"ceiling", Function::Ceiling}, {"round", Function::Round},
    {"abs", Function::Abs}, {"text", Function::Text},
}};

// The function a call names, compared byte for byte; Unknown for any other name.
inline Function find_function(std::string_view name) {
    for (const NamedFunction& entry : kFunctions) {
        if (entry.name == name) return entry.function;
    }
    return Function::Unknown;
}

}  // namespace larkspin::xpath
