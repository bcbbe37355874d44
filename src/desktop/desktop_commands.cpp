#include "desktop/desktop_commands.h"

void onLaunchTool(Program&) {}
void onPlayMusic(Program&) {}
void onStopMusic(Program&) {}
void putTrayIcon(Program&) {}
void onTrayEvent(Program&, int) {}
void onTrayAbout(Program&) {}
void onTrayExit(Program&) {}
