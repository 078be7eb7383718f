// The rules the CSV files this board reads share: LF or CRLF line ends, blank lines and lines
// that start with '#' skipped, and an optional header that must be exactly the one given, on the
// first line only.
#pragma once

#include <functional>
#include <string_view>

namespace varnek {

// Calls `row` with each line's number (from 1) and its text, CR removed, for every line that is
// not blank, a comment or the header.
void ForEachCsvRow(std::string_view text, std::string_view header,
                   const std::function<void(unsigned number, std::string_view row)> &row);

}  // namespace varnek
