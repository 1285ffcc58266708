#pragma once
// Window dragging from the page: elements marked data-tamsel-drag-region act as the title bar.
#include <string>

namespace tamsel::shell {

// The script every page of the main window gets, after the bridge and before page script.
std::string drag_region_script();

}  // namespace tamsel::shell
