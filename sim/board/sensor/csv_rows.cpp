/*
 * Splits CSV text into lines and hands each data row to a callback.
 */
#include "board/sensor/csv_rows.h"

namespace varnek {

void ForEachCsvRow(std::string_view text, std::string_view header,
                   const std::function<void(unsigned number, std::string_view row)> &row) {
  unsigned number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Skipped lines count too, so the number is the line's place in the text.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || (number == 1 && line == header)) continue;
    row(number, line);
  }
}

}  // namespace varnek
