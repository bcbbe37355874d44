#include "editor/editor_commands.h"

#include "app/busy_cursor.h"
#include "app/byte_document.h"
#include "app/dialogs.h"
#include "app/document_loader.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "editor/script_converter.h"

#include <algorithm>

namespace {

void convertDocument(Program& program, ScriptConversion conversion) {
    ByteDocument& document = program.editor.document();
    std::optional<std::vector<ByteStore::Rewrite>> rewrites;
    std::atomic<qint64> outsideGbkChange = 0;
    [[maybe_unused]] const quint64 revision = document.store().revision();
    // OpenCC converts a few megabytes a second (about 40 s for 100 MB on one core): a big
    // document is converted on worker threads while the window goes on repainting, and a
    // window closed meanwhile leaves it as it was.
    if (document.byteLength() < BusyCursor::documentBytes) {
        rewrites =
            convertScriptInStore(document.store(), conversion, nullptr, nullptr, &outsideGbkChange);
    } else if (!documentloading::runInBackground(
                   document.byteLength(),
                   [&](const std::atomic<bool>& cancel, std::atomic<qint64>& progress) {
                       rewrites = convertScriptInStore(document.store(), conversion, &cancel,
                                                       &progress, &outsideGbkChange);
                   },
                   program.editor.widget(), QStringLiteral("正在转换… %p%"))) {
        return;
    }
    // Input was held back meanwhile: nothing changed the store the workers read.
    Q_ASSERT(document.store().revision() == revision);
    if (!rewrites) {
        program.runtime.messageBox(QStringLiteral("无法加载简繁转换数据，文本未作改动。"),
                                   WindowRuntime::ErrorOk, QStringLiteral("错误"));
        return;
    }
    document.rewrite(std::move(*rewrites), outsideGbkChange);
}

void showChosenFont(Program& program, const QFont& chosen) {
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
}

// One step is a point (or a pixel for a font sized in pixels, as the form's is), as in other
// editors; the bounds keep the text readable and the layout of a big document affordable.
void zoomEditorFont(Program& program, int steps) {
    QFont font = program.editor.font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::clamp(font.pointSizeF() + steps, 4.0, 200.0));
    else
        font.setPixelSize(std::clamp(font.pixelSize() + steps, 5, 260));
    if (font != program.editor.font())
        program.editor.setFont(font);
}

} // namespace

void onSetFont(Program& program) {
    FontDialogComponent& dialog = program.runtime.fontDialog();
    dialog.font = program.editor.font();
    dialog.color = program.editor.textColor();
    if (dialog.show(program.runtime.mainWindow()) == 0)
        return;
    showChosenFont(program, dialog.font);
    program.editor.setTextColor(dialog.color);
}

void onZoomInCommand(Program& program) {
    zoomEditorFont(program, +1);
}

void onZoomOutCommand(Program& program) {
    zoomEditorFont(program, -1);
}

void onZoomResetCommand(Program& program) {
    // The font dialog holds the last confirmed choice, and the form's font until there is one.
    showChosenFont(program, program.runtime.fontDialog().font);
}

void onToTraditional(Program& program) {
    convertDocument(program, ScriptConversion::ToTraditional);
}

void onToSimplified(Program& program) {
    convertDocument(program, ScriptConversion::ToSimplified);
}
