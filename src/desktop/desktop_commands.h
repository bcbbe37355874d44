#pragma once

#include "app/program.h"

// Tools menu: every launcher item runs this handler, which asks which item fired.
void onLaunchTool(Program& program);

// Tools > 播放音乐 picks an MP3 file and plays it over and over in the background until
// 停止音乐 (or the end of the program).
void onPlayMusic(Program& program);
void onStopMusic(Program& program);

// Tray icon (start-up step 3) and its menus.
void putTrayIcon(Program& program);
// Code 1 pops up the Tools menu, 3 the tray menu, at the mouse pointer; others do nothing.
void onTrayEvent(Program& program, int code);
void onTrayAbout(Program& program);
// Closes the main window the normal way, so an unsaved document is asked about first.
void onTrayExit(Program& program);
