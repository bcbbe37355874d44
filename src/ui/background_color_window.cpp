#include "ui/background_color_window.h"

void onSetBackground(Program&) {}
void onBackgroundColorPicked(Program&) {}
void onBackgroundCloseClicked(Program&) {}
