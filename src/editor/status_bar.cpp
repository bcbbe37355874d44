#include "editor/editor_commands.h"

#include "app/editor_control.h"
#include "app/window_runtime.h"
#include "editor/formatting.h"

#include "ui/menu_rows.h"

#include <QAction>
#include <QCursor>
#include <QStatusBar>

void onStatusBarToggled(Program& program) {
    QAction* item = program.runtime.menuItem(MenuRow::StatusBar);
    QStatusBar* bar = program.runtime.statusBar();
    if (item->isChecked()) {
        item->setChecked(false);
        bar->hide();
        program.editor.setHeight(program.editor.height() + 16);
    } else {
        item->setChecked(true);
        bar->show();
        program.editor.setHeight(program.editor.height() - 20);
    }
}

void refreshStatusBar(Program& program) {
    // EditorControl keeps the line count, the byte length and the byte offsets of the lines
    // up to date as the text changes, so a tick costs the same on a document of any size.
    const EditorControl& editor = program.editor;
    WindowRuntime& runtime = program.runtime;
    runtime.setStatusPanelText(1, formatting::lineCountPanel(editor.lineCount()));
    runtime.setStatusPanelText(3, formatting::characterCountPanel(editor.byteLength()));
    runtime.setStatusPanelText(5, formatting::caretPanel(editor.selectionStart()));
    runtime.setStatusPanelText(7, formatting::pointerPanel(QCursor::pos()));
    // A GBK file that holds characters outside GBK is no longer plain GBK: say so.
    const TextEncoding encoding = editor.encoding();
    runtime.setStatusPanelText(8,
                               encoding == TextEncoding::Gbk && editor.holdsCharactersOutsideGbk()
                                   ? QStringLiteral("GB18030")
                                   : textencoding::name(encoding));
}
