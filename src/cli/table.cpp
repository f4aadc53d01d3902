#include "cli/table.h"

namespace nubo::cli {

void PrintRowWithWidth(const std::vector<std::string>& data, std::uint8_t columnWidth, std::ostream& w) {
  const std::size_t width = columnWidth < 3 ? 3 : columnWidth;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::string& cell = data[i];
    std::size_t pad = 0;
    if (cell.size() > width) {
      w << cell.substr(0, width - 3) << "...";
    } else {
      w << cell;
      pad = width - cell.size();
    }
    // A space right-aligned in a field of `pad` characters (none for the last cell): at least one.
    if (i + 1 == data.size()) {
      pad = 0;
    }
    w << std::string(pad == 0 ? 1 : pad, ' ');
  }
  w << '\n';
}

} // namespace nubo::cli
