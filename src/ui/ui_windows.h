/*
 * Declares two window forms, the handlers for their events and the usage command; each handler
 * takes the Program.
 */
#pragma once

#include "app/form.h"

// BackgroundColorWindow.
const WindowForm& backgroundColorWindowForm();
void onSetBackground(Program& program);
void onBackgroundColorPicked(Program& program);
void onBackgroundCloseClicked(Program& program);

// AboutWindow.
const WindowForm& aboutWindowForm();
void onAboutCommand(Program& program);
void onAboutOkClicked(Program& program);

// Help > 使用说明.
void onUsageCommand(Program& program);
