#pragma once

#include <QIcon>
#include <QPixmap>

// The program's own artwork (a sheet of paper with a pen), drawn as SVG and rendered at the
// sizes the windows, the tray and the About window need.
QIcon programIcon();
QPixmap programPixmap(int size);
