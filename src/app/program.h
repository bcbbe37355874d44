#pragma once

#include "app/program_state.h"

class EditorControl;
class WindowRuntime;

// What every handler works with: the state, the editor and the windows.
struct Program {
    ProgramState state;
    WindowRuntime& runtime;
    EditorControl& editor;
};

using Handler = void (*)(Program&);

inline const QString programTitle = QStringLiteral("栖简记事本 V3.0");
