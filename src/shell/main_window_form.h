#pragma once

#include "app/form.h"

// The main window as its form gives it: window settings, the editor, the status bar's eight
// panels and the file dialog's first settings.
const MainWindowForm& mainWindowForm();
