#pragma once

#include "app/program_state.h"

#include <functional>

class EditorControl;
class WindowRuntime;

// What every handler works with: the state, the editor and the windows.
struct Program {
    ProgramState state;
    WindowRuntime& runtime;
    EditorControl& editor;
    // Told the path of every file the document commands open or save; the shell puts it into
    // the recent list.
    std::function<void(const QString& path)> fileOpenedOrSaved = {};
};

using Handler = void (*)(Program&);

inline const QString programTitle = QStringLiteral("栖简记事本 V3.0");
