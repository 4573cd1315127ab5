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

namespace {

struct StandardEntry {
    std::string_view name;
    Function function;
    Function without_arguments;
    StaticType result;
    std::size_t min_arguments;
    std::size_t max_arguments;
    bool takes_node_set;
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr std::array<StandardEntry, 27> kStandardLibrary = {{
    // Node-set functions (section 4.1).
    {"last", Function::Last, Function::Last, StaticType::Number, 0, 0, false},
    {"position", Function::Position, Function::Position, StaticType::Number, 0, 0, false},
    {"count", Function::Count, Function::Count, StaticType::Number, 1, 1, true},
    {"id", Function::Id, Function::Id, StaticType::NodeSet, 1, 1, false},
    {"local-name", Function::LocalName, Function::LocalNameOfContext, StaticType::String, 0, 1, true},
    {"namespace-uri", Function::NamespaceUri, Function::NamespaceUriOfContext, StaticType::String, 0, 1, true},
    {"name", Function::Name, Function::NameOfContext, StaticType::String, 0, 1, true},
    // String functions (4.2).
    {"string", Function::String, Function::StringOfContext, StaticType::String, 0, 1, false},
    {"concat", Function::Concat, Function::Concat, StaticType::String, 2, kAny, false},
    {"starts-with", Function::StartsWith, Function::StartsWith, StaticType::Boolean, 2, 2, false},
    {"contains", Function::Contains, Function::Contains, StaticType::Boolean, 2, 2, false},
    {"substring-before", Function::SubstringBefore, Function::SubstringBefore, StaticType::String, 2, 2, false},
    {"substring-after", Function::SubstringAfter, Function::SubstringAfter, StaticType::String, 2, 2, false},
    {"substring", Function::Substring, Function::Substring, StaticType::String, 2, 3, false},
    {"string-length", Function::StringLength, Function::StringLengthOfContext, StaticType::Number, 0, 1, false},
    {"normalize-space", Function::NormalizeSpace, Function::NormalizeSpaceOfContext, StaticType::String, 0, 1,
     false},
    {"translate", Function::Translate, Function::Translate, StaticType::String, 3, 3, false},
    // Boolean functions (4.3).
    {"boolean", Function::Boolean, Function::Boolean, StaticType::Boolean, 1, 1, false},
    {"not", Function::Not, Function::Not, StaticType::Boolean, 1, 1, false},
    {"true", Function::True, Function::True, StaticType::Boolean, 0, 0, false},
    {"false", Function::False, Function::False, StaticType::Boolean, 0, 0, false},
    {"lang", Function::Lang, Function::Lang, StaticType::Boolean, 1, 1, false},
    // Number functions (4.4).
    {"number", Function::Number, Function::NumberOfContext, StaticType::Number, 0, 1, false},
    {"sum", Function::Sum, Function::Sum, StaticType::Number, 1, 1, true},
    {"floor", Function::Floor, Function::Floor, StaticType::Number, 1, 1, false},
    {"ceiling", Function::Ceiling, Function::Ceiling, StaticType::Number, 1, 1, false},
    {"round", Function::Round, Function::Round, StaticType::Number, 1, 1, false},
}};

}  // namespace

StandardFunction resolve_standard_function(std::string_view name, std::size_t arguments) {
    StandardFunction found;
    for (const StandardEntry& entry : kStandardLibrary) {
        if (entry.name != name) continue;
        found.function = arguments == 0 ? entry.without_arguments : entry.function;
        found.result = entry.result;
        found.min_arguments = entry.min_arguments;
        found.max_arguments = entry.max_arguments;
        found.arguments_fit = arguments >= entry.min_arguments && arguments <= entry.max_arguments;
        found.takes_node_set = entry.takes_node_set;
        return found;
    }
    return found;
}

}  // namespace larkspin::xpath
