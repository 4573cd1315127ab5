#include "xpath/functions.h"

#include <array>

namespace larkspin::xpath {

namespace {

struct NamedFunction {
    std::string_view name;
    Function function;
    Function without_arguments;  // the form a call with no argument runs
};

constexpr std::array<NamedFunction, 28> kLibrary = {{
    {"true", Function::True, Function::True},
    {"false", Function::False, Function::False},
    {"not", Function::Not, Function::Not},
    {"boolean", Function::Boolean, Function::Boolean},
    {"position", Function::Position, Function::Position},
    {"last", Function::Last, Function::Last},
    {"count", Function::Count, Function::Count},
    {"name", Function::Name, Function::NameOfContext},
    {"local-name", Function::LocalName, Function::LocalNameOfContext},
    {"namespace-uri", Function::NamespaceUri, Function::NamespaceUri},
    {"string", Function::String, Function::StringOfContext},
    {"contains", Function::Contains, Function::Contains},
    {"starts-with", Function::StartsWith, Function::StartsWith},
    {"ends-with", Function::EndsWith, Function::EndsWith},
    {"string-length", Function::StringLength, Function::StringLengthOfContext},
    {"substring", Function::Substring, Function::Substring},
    {"substring-before", Function::SubstringBefore, Function::SubstringBefore},
    {"substring-after", Function::SubstringAfter, Function::SubstringAfter},
    {"concat", Function::Concat, Function::Concat},
    {"normalize-space", Function::NormalizeSpace, Function::NormalizeSpaceOfContext},
    {"translate", Function::Translate, Function::Translate},
    {"number", Function::Number, Function::NumberOfContext},
    {"sum", Function::Sum, Function::Sum},
    {"floor", Function::Floor, Function::Floor},
    {"ceiling", Function::Ceiling, Function::Ceiling},
    {"round", Function::Round, Function::Round},
    {"abs", Function::Abs, Function::Abs},
    {"text", Function::Text, Function::Text},
}};

}  // namespace

Function resolve_function(std::string_view name, std::size_t arguments) {
    for (const NamedFunction& entry : kLibrary) {
        if (entry.name == name) return arguments == 0 ? entry.without_arguments : entry.function;
    }
    return Function::Unknown;
}

}  // namespace larkspin::xpath
