#pragma once

#include "app/form.h"

#include <vector>

// The 63 entries of the main window's menu bar and of the tray's pop-up menu, in order.
const std::vector<MenuEntry>& menuTree();

// Rows of the menu tree that the program refers to by position.
namespace MenuRow {
inline constexpr int FileTitle = 1;
inline constexpr int RecentSeparator = 8;
inline constexpr int Recent1 = 9;
inline constexpr int Recent4 = 12;
inline constexpr int Exit = 14;
inline constexpr int StatusBar = 37;
inline constexpr int ToolsTitle = 38;
inline constexpr int TrayTitle = 60;
} // namespace MenuRow
