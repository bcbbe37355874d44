/*
 * Lets the user change the document's encoding from the status bar. A left-button release on the
 * panel builds a fresh menu, whose two submenus share one way of listing the encodings. The item
 * chosen leads either to reopening, which reads the file from disk again and so needs a file name
 * and passes the unsaved-changes question, or to converting, which keeps the text and sets only
 * the editor's encoding and modified mark.
 */
#include "document/encoding_commands.h"

#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"

#include <QActionGroup>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace {

// Pops up the encoding menu when the panel is clicked; a QLabel has no click of its own.
class PanelClick : public QObject {
public:
    PanelClick(Program& program, QObject* parent) : QObject(parent), m_program(program) {}

protected:
    // Returning true consumes the left-button release; other events and buttons go on to the
    // label. The call that shows the menu blocks, so this returns only after the menu has closed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease)
            return QObject::eventFilter(watched, event);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        popUpEncodingMenu(m_program, mouse->globalPosition().toPoint());
        return true;
    }

private:
    Program& m_program;
};

// The action group is exclusive by default, so one item at a time stays checked. The menu owns the
// group and the items.
void addEncodingItems(QMenu* menu, TextEncoding checked,
                      const std::function<void(TextEncoding)>& choose) {
    auto* group = new QActionGroup(menu);
    for (TextEncoding encoding : textencoding::all) {
        QAction* item = menu->addAction(textencoding::name(encoding));
        item->setCheckable(true);
        item->setChecked(encoding == checked);
        group->addAction(item);
        // `choose` is captured by copy: the reference parameter ends with this call, while the
        // item is triggered later.
        QObject::connect(item, &QAction::triggered, menu, [choose, encoding] { choose(encoding); });
    }
}

} // namespace

void bindEncodingPanel(Program& program) {
    QLabel* panel = program.runtime.statusPanel(encodingPanel);
    if (!panel)
        return;
    panel->setToolTip(
        QStringLiteral("文件的编码：单击可重新以其他编码打开，或选择保存时使用的编码"));
    panel->setCursor(Qt::PointingHandCursor);
    // The panel owns the filter, which keeps only a reference to the program, so the program must
    // outlive the panel.
    panel->installEventFilter(new PanelClick(program, panel));
}

std::unique_ptr<QMenu> buildEncodingMenu(Program& program) {
    auto menu = std::make_unique<QMenu>(program.runtime.mainWindow());
    menu->setObjectName(QStringLiteral("编码菜单"));
    const TextEncoding current = program.editor.encoding();
    QMenu* reopen = menu->addMenu(QStringLiteral("重新以此编码打开"));
    reopen->setObjectName(QStringLiteral("重新以此编码打开"));
    // An untitled document has no file to read again.
    reopen->setEnabled(!program.state.currentFileName.isEmpty());
    addEncodingItems(reopen, current,
                     [&program](TextEncoding encoding) { reopenWithEncoding(program, encoding); });
    QMenu* saveAs = menu->addMenu(QStringLiteral("保存时使用"));
    saveAs->setObjectName(QStringLiteral("保存时使用"));
    addEncodingItems(saveAs, current,
                     [&program](TextEncoding encoding) { convertToEncoding(program, encoding); });
    return menu;
}

void popUpEncodingMenu(Program& program, const QPoint& globalPosition) {
    // The handler of the chosen item runs inside exec(), while the menu still exists. The pointer
    // then deletes the menu, which would otherwise stay with its parent window after each click.
    const std::unique_ptr<QMenu> menu = buildEncodingMenu(program);
    menu->exec(globalPosition);
}

bool reopenWithEncoding(Program& program, TextEncoding encoding) {
    const QString path = program.state.currentFileName;
    // The empty path is tested first, so an untitled document never raises the question; an answer
    // of 1 stops the reopening.
    if (path.isEmpty() || queryUnsavedChanges(program) == 1)
        return false;
    if (!readDocumentFile(program, path, encoding)) {
        const QString message = program.editor.loadWasNotLossless()
                                    ? QStringLiteral("此文件不能按 %1 编码无损读入，文档保持原样。")
                                          .arg(textencoding::name(encoding))
                                    : openFailedMessage(program);
        program.runtime.messageBox(message, WindowRuntime::ErrorOk, QStringLiteral("错误"));
        return false;
    }
    return true;
}

void convertToEncoding(Program& program, TextEncoding encoding) {
    EditorControl& editor = program.editor;
    if (encoding == editor.encoding())
        return;
    // Any answer but OK returns before the encoding is set, so cancelling leaves both the encoding
    // and the modified mark as they were.
    if (encoding != TextEncoding::Gbk && editor.holdsUndecodableBytes()) {
        const int answer = program.runtime.messageBox(
            QStringLiteral("文档中有不能识别为 GBK 文字的字节（显示为占位符）。保存为 %1 时，"
                           "这些字节将按原样写入文件。")
                .arg(textencoding::name(encoding)),
            WindowRuntime::WarningOkCancel, QStringLiteral("提示"));
        if (answer != WindowRuntime::Ok)
            return;
    }
    editor.setEncoding(encoding);
    // setEncoding() is given no text to change, so the mark is set explicitly; choosing the
    // current encoding returned earlier and does not set it.
    editor.markModified();
}
