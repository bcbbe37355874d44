#pragma once

#include "app/program.h"
#include "text/text_encoding.h"

#include <memory>

class QMenu;
class QPoint;

// The status-bar panel that shows the document's encoding, and the menu it pops up.

// Status panel that shows the encoding; a click on it pops up the encoding menu.
inline constexpr int encodingPanel = 8;
void bindEncodingPanel(Program& program);

// "重新以此编码打开" and "保存时使用", each with every encoding, the document's checked.
std::unique_ptr<QMenu> buildEncodingMenu(Program& program);
void popUpEncodingMenu(Program& program, const QPoint& globalPosition);

// Reads the document's file again in the encoding, behind the unsaved-changes guard. A file
// that does not read losslessly in it is not opened: the user is told and the document stays.
bool reopenWithEncoding(Program& program, TextEncoding encoding);

// From now on saving writes the encoding; the document counts as modified.
void convertToEncoding(Program& program, TextEncoding encoding);
