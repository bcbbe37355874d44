/*
 * Defines window command handlers with empty bodies: calling one changes nothing.
 */
#include "ui/ui_windows.h"

void onSetBackground(Program&) {}
void onBackgroundColorPicked(Program&) {}
void onBackgroundCloseClicked(Program&) {}
void onAboutCommand(Program&) {}
void onAboutOkClicked(Program&) {}
void onUsageCommand(Program&) {}
