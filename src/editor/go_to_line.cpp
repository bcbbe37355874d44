#include "editor/editor_commands.h"

#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "editor/line_position.h"

namespace {

// The dialog and its controls, named once for the form and the handlers.
constexpr char dialog[] = "GoToLineDialog";
constexpr char lineLabel[] = "标签1";
constexpr char lineBox[] = "编辑框1";
constexpr char goButton[] = "按钮1";
constexpr char cancelButton[] = "按钮2";

// A Chinese input method may leave full-width digits in the box; they mean the same number.
QString withAsciiDigits(QString text) {
    for (QChar& c : text) {
        if (c >= QChar(0xFF10) && c <= QChar(0xFF19))
            c = QChar(u'0' + (c.unicode() - 0xFF10));
    }
    return text.trimmed();
}

} // namespace

const WindowForm& goToLineDialogForm() {
    static const WindowForm form{
        .name = dialog,
        .caption = "转到行",
        .outerWidth = 279,
        .outerHeight = 122,
        .parent = WindowParent::MainWindow,
        .controls =
            {
                {lineLabel, ControlKind::Label, {16, 14, 48, 24}, "行号"},
                {lineBox, ControlKind::LineEdit, {71, 14, 185, 24}},
                {.name = goButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {38, 52, 80, 24},
                 .caption = "转到",
                 .enabled = false},
                {cancelButton, ControlKind::PushButton, {147, 52, 80, 24}, "取消"},
            },
        .events =
            {
                {lineBox, ControlEvent::TextChanged, onGoToLineDialogTextChanged},
                {goButton, ControlEvent::Clicked, onGoToLineDialogGo},
                {cancelButton, ControlEvent::Clicked, onGoToLineDialogCancel},
            },
        // Enter in the box presses 转到 once a number is typed; Esc closes the dialog.
        .defaultButton = goButton,
        .cancelButton = cancelButton,
        .focusControl = lineBox,
    };
    return form;
}

void onGoToLineCommand(Program& program) {
    program.runtime.loadWindow(goToLineDialogForm());
}

void onGoToLineDialogTextChanged(Program& program) {
    WindowRuntime& runtime = program.runtime;
    const bool empty = runtime.controlText(dialog, lineBox).trimmed().isEmpty();
    runtime.setControlEnabled(dialog, goButton, !empty);
}

void onGoToLineDialogGo(Program& program) {
    WindowRuntime& runtime = program.runtime;
    const QString typed = withAsciiDigits(runtime.controlText(dialog, lineBox));
    if (typed.isEmpty())
        return;
    const qint64 lineCount = program.editor.lineCount();
    bool isNumber = false;
    const qlonglong line = typed.toLongLong(&isNumber);
    qint64 offset = -1;
    if (isNumber && line >= 1 && line <= lineCount) {
        // The store knows where its lines start; the text is not copied out.
        offset = program.editor.document().store().lineStart(line - 1);
    }
    if (offset < 0) {
        runtime.messageBox(
            QStringLiteral("行号超出范围：请输入 1 到 %1 之间的行号。").arg(lineCount),
            WindowRuntime::ErrorOk, QStringLiteral("错误"));
        return;
    }
    // Setting the caret scrolls the editor to it. The main window is made active again, so that
    // typing goes on at the line; the dialog, which it owns, stays above it for the next jump.
    program.editor.setSelectionStart(offset);
    runtime.mainWindow()->activateWindow();
    program.editor.setFocus();
}

void onGoToLineDialogCancel(Program& program) {
    program.runtime.destroyWindow(dialog);
}
