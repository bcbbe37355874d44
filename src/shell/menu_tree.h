#pragma once

#include "app/form.h"
#include "ui/menu_rows.h"

#include <vector>

// The 63 entries of the main window's menu bar and of the tray's pop-up menu, in order.
const std::vector<MenuEntry>& menuTree();
