#pragma once

#include "app/form.h"

#include <vector>

// Keys of the main window that no menu entry gives: the ones users of other editors expect.
// None of them is a shortcut of the menu tree.
const std::vector<ExtraKey>& extraKeys();
