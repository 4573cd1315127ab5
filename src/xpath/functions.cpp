/*
 * One pass over the function table picks the form to run and merges the argument ranges of the
 * name's forms.
 */
#include "xpath/functions.h"

#include <algorithm>

namespace larkspin::xpath {

ResolvedFunction resolve_function(std::string_view name, std::size_t arguments, Readings reading) {
    ResolvedFunction found;
    for (const FunctionInfo& row : function_table_detail::kRows) {
        // The Unknown row has no reading bits, so even an empty name skips it.
        if (row.name != name || (row.readings & reading) == 0) continue;
        const bool fits = arguments >= row.min_arguments && arguments <= row.max_arguments;
        if (found.function == Function::Unknown) {  // the name's first form
            found.function = row.function;
            found.min_arguments = row.min_arguments;
            found.max_arguments = row.max_arguments;
        } else {
            // For "name", 1 to 1 and 0 to 0 merge into 0 to 1.
            found.min_arguments = std::min(found.min_arguments, row.min_arguments);
            found.max_arguments = std::max(found.max_arguments, row.max_arguments);
        }
        // The first fitting form replaces the provisional one: name() starts as Name and ends as
        // NameOfContext.
        if (fits && !found.arguments_fit) {
            found.function = row.function;
            found.arguments_fit = true;
        }
    }
    return found;
}

}  // namespace larkspin::xpath
