#include "editor/editor_commands.h"

#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "editor/script_converter.h"

namespace {

void convertDocument(Program& program, ScriptConversion conversion) {
    std::optional<QByteArray> converted = convertScript(program.editor.text(), conversion);
    if (!converted) {
        program.runtime.messageBox(QStringLiteral("无法加载简繁转换数据，文本未作改动。"),
                                   WindowRuntime::ErrorOk, QStringLiteral("错误"));
        return;
    }
    program.editor.setText(*converted);
}

} // namespace

void onSetFont(Program& program) {
    FontDialogComponent& dialog = program.runtime.fontDialog();
    dialog.font = program.editor.font();
    dialog.color = program.editor.textColor();
    if (dialog.show(program.runtime.mainWindow()) == 0)
        return;
    const QFont& chosen = dialog.font;
    QFont font = program.editor.font();
    font.setFamily(chosen.family());
    if (chosen.pointSizeF() > 0)
        font.setPointSizeF(chosen.pointSizeF());
    else
        font.setPixelSize(chosen.pixelSize());
    // The weight rather than a bold flag, so that a light or semi-bold style stays as chosen.
    font.setWeight(chosen.weight());
    font.setItalic(chosen.italic());
    font.setUnderline(chosen.underline());
    font.setStrikeOut(chosen.strikeOut());
    program.editor.setFont(font);
    program.editor.setTextColor(dialog.color);
}

void onToTraditional(Program& program) {
    convertDocument(program, ScriptConversion::ToTraditional);
}

void onToSimplified(Program& program) {
    convertDocument(program, ScriptConversion::ToSimplified);
}
