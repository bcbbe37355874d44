#pragma once

#include "app/form.h"

#include <QString>

// Help > 关于 and the tray's 关于软件: a small modeless window with the program's name,
// version, icon and home page.
const WindowForm& aboutWindowForm();
// The address of the About window's link: the installed README, or the project's own.
QString aboutLinkAddress();
void onAboutCommand(Program& program);
void onAboutOkClicked(Program& program);

// Help > 使用说明: a short usage window of the program's own, listing the menus with the
// shortcuts the menu tree gives them, then the keys that no menu shows.
const WindowForm& usageWindowForm();
QString usageText(const std::vector<MenuEntry>& entries,
                  const std::vector<ExtraKey>& extraKeys = {});
void onUsageCommand(Program& program);
void onUsageOkClicked(Program& program);
