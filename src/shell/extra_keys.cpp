/*
 * Ties key sequences to a label and a command handler; one entry can hold several sequences,
 * separated by a semicolon.
 */
#include "shell/extra_keys.h"

#include "document/document_commands.h"
#include "editor/editor_commands.h"

const std::vector<ExtraKey>& extraKeys() {
    // Built once, on the first call; every caller shares it.
    static const std::vector<ExtraKey> keys{
        {"Ctrl+Y; Ctrl+Shift+Z", "重做", onRedoCommand},
        {"Ctrl+Shift+S", "另存为", onSaveAsCommand},
        // Ctrl+= is Ctrl++ without Shift on most keyboards.
        {"Ctrl+=; Ctrl++", "放大字体", onZoomInCommand},
        {"Ctrl+-", "缩小字体", onZoomOutCommand},
        {"Ctrl+0", "恢复所选字体", onZoomResetCommand},
        {"Ctrl+G", "转到行", onGoToLineCommand},
    };
    return keys;
}
