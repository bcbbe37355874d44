#pragma once

#include "app/program.h"

// Tools menu: every launcher item runs this handler, which asks which item fired.
void onLaunchTool(Program& program);
void onPlayMusic(Program& program);
void onStopMusic(Program& program);

// Tray icon (start-up step 3) and its menus.
void putTrayIcon(Program& program);
void onTrayEvent(Program& program, int code);
void onTrayAbout(Program& program);
void onTrayExit(Program& program);
