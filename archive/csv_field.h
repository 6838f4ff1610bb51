#pragma once
// One field of a CSV row, as every CSV text of the programs writes it.

#include <string>
#include <string_view>

namespace archive {

// The text as it is, or quoted (inner quotes doubled) when it holds a comma,
// a quote or a line end.
std::string CsvField(std::string_view text);

}  // namespace archive
