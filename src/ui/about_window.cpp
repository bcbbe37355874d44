#include "ui/about_window.h"

void onAboutCommand(Program&) {}
void onAboutOkClicked(Program&) {}
void onUsageCommand(Program&) {}
