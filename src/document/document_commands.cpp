#include "document/document_commands.h"

#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_journal.h"
#include "text/text_file.h"
#include "text/text_model.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace {

const QString errorTitle = QStringLiteral("错误");

QString namedCaption(const QString& path) {
    return programTitle + QStringLiteral(" - ") + path;
}

// The music picker writes its own filter onto the shared dialog, so every text-file command
// sets the text filter again before it shows the dialog.
FileDialogComponent& textFileDialog(Program& program, FileDialogComponent::Kind kind,
                                    const QString& title) {
    FileDialogComponent& dialog = program.runtime.fileDialog();
    dialog.title = title;
    dialog.kind = kind;
    dialog.filter = QString::fromUtf8(textFileFilter);
    dialog.defaultExtension = QString::fromUtf8(textFileExtension);
    return dialog;
}

int showDialog(Program& program, FileDialogComponent& dialog) {
    return dialog.show(program.runtime.mainWindow());
}

// The document's file as the editor now holds it, so that a change by another program can be
// told apart from the program's own writes.
void rememberFile(Program& program, const textfile::FileIdentity& identity) {
    program.state.currentFileIdentity = identity;
    program.state.reportedFileChange.reset();
}

void forgetFile(Program& program) {
    rememberFile(program, {});
}

// A file that changed while it was being read counts as changed since: the editor may hold
// either version, so the next save asks and the next activation tells.
void rememberFileRead(Program& program, const QString& path,
                      const textfile::FileIdentity& beforeReading) {
    const textfile::FileIdentity afterReading = textfile::identifyAfterAccess(path);
    rememberFile(program,
                 textfile::sameState(beforeReading, afterReading) ? afterReading : beforeReading);
}

// A failed write leaves the file's content as it was, but putting back the old content of a
// file written in place moves its times: the file is still the one the editor knew, or the
// other program's version the user was already asked about, and must not be reported as a
// new change.
void rememberFailedWrite(Program& program, const QString& target,
                         const textfile::FileIdentity& beforeWriting) {
    ProgramState& state = program.state;
    if (target != state.currentFileName)
        return;
    const textfile::FileIdentity afterWriting = textfile::identify(target);
    if (textfile::sameState(beforeWriting, afterWriting))
        return;
    if (state.reportedFileChange && textfile::sameState(*state.reportedFileChange, beforeWriting))
        state.reportedFileChange = afterWriting;
    else if (textfile::sameState(state.currentFileIdentity, beforeWriting))
        rememberFile(program, textfile::identifyAfterAccess(target));
}

// Saving over the document's own file asks first when another program changed or deleted the
// file since it was read or last written; false when the user keeps the other version.
bool mayOverwrite(Program& program, const QString& target) {
    ProgramState& state = program.state;
    if (state.currentFileName.isEmpty() || target != state.currentFileName ||
        !textfile::hasChanged(state.currentFileIdentity, target))
        return true;
    state.reportedFileChange = textfile::identify(target);
    return program.runtime.messageBox(QStringLiteral("文件已被其他程序修改。是否覆盖？"),
                                      WindowRuntime::QuestionYesNo,
                                      QStringLiteral("询问")) == WindowRuntime::Yes;
}

void tellFileOpenedOrSaved(Program& program, const QString& path) {
    if (program.fileOpenedOrSaved)
        program.fileOpenedOrSaved(path);
}

// Fonts of the form are sized in screen pixels; on a printer a pixel is a dot, so the size is
// carried over in points to print at the size the user sees.
QFont printFont(const EditorControl& editor) {
    QFont font = editor.font();
    if (font.pixelSize() > 0)
        font.setPointSizeF(font.pixelSize() * 72.0 / editor.widget()->logicalDpiY());
    return font;
}

} // namespace

int queryUnsavedChanges(Program& program) {
    if (!program.editor.isModified())
        return 0;
    const int answer =
        program.runtime.messageBox(QStringLiteral("文件已经被修改，是否保存？"),
                                   WindowRuntime::QuestionYesNoCancel, QStringLiteral("询问"));
    if (answer == WindowRuntime::Cancel)
        return 1;
    if (answer == WindowRuntime::Yes)
        return saveDocument(program, QString(), false);
    return 0;
}

bool readDocumentFile(Program& program, const QString& path, std::optional<TextEncoding> encoding) {
    const textfile::FileIdentity beforeReading = textfile::identify(path);
    // The file is read and decoded piece by piece on a worker thread while the window keeps
    // repainting, so a big file never freezes it nor sits in memory twice; its encoding is
    // detected on the way unless one is given.
    if (!program.editor.loadFile(path, EditorControl::Loading::Automatic, encoding))
        return false;
    rememberFileRead(program, path, beforeReading);
    return true;
}

QString openFailedMessage(const Program& program) {
    const textfile::ReadFailure& failure = program.editor.loadFailure();
    QString message = QStringLiteral("打开文件失败！");
    switch (failure.kind) {
    case textfile::ReadFailure::Missing:
        message += QStringLiteral("文件不存在。");
        break;
    case textfile::ReadFailure::NotRegularFile:
        message += QStringLiteral("这不是一个普通文件。");
        break;
    case textfile::ReadFailure::TooLarge:
        message += QStringLiteral("文件太大，内存不足以容纳它。");
        break;
    case textfile::ReadFailure::Unreadable:
        message += QStringLiteral("文件不能读取：") + failure.reason;
        break;
    case textfile::ReadFailure::None:
        break;
    }
    return message;
}

bool openDocument(Program& program, const QString& path) {
    program.editor.loadText({});
    program.editor.clearModified();
    program.state.currentFileName.clear();
    forgetFile(program);
    if (!readDocumentFile(program, path)) {
        program.runtime.messageBox(openFailedMessage(program), WindowRuntime::ErrorOk,
                                   errorTitle);
        program.runtime.setCaption(programTitle);
        return false;
    }
    program.state.currentFileName = path;
    program.runtime.setCaption(namedCaption(path));
    offerJournalOf(program, path);
    return true;
}

void onOpenCommand(Program& program) {
    if (queryUnsavedChanges(program) == 1)
        return;
    FileDialogComponent& dialog =
        textFileDialog(program, FileDialogComponent::Open, QStringLiteral("打开"));
    if (showDialog(program, dialog) != 1)
        return;
    if (!openDocument(program, dialog.fileName))
        return;
    tellFileOpenedOrSaved(program, dialog.fileName);
}

namespace {

// A character that the document's encoding lacks (a simplified hanzi typed into a Big5 file)
// is never written as "?" nor silently in another encoding: the user chooses UTF-8, or goes
// back to the text.
bool mayWriteInEncoding(Program& program) {
    const std::optional<char32_t> missing = program.editor.firstCharacterNotInEncoding();
    if (!missing)
        return true;
    const QString codePoint = QString::number(uint(*missing), 16).toUpper().rightJustified(4, '0');
    const int answer = program.runtime.messageBox(
        QStringLiteral("文档中的字符“%1”（U+%2）不能以 %3 编码保存。是否改用 UTF-8 编码保存？")
            .arg(QString::fromUcs4(&*missing, 1), codePoint,
                 textencoding::name(program.editor.encoding())),
        WindowRuntime::QuestionYesNo, QStringLiteral("询问"));
    if (answer != WindowRuntime::Yes)
        return false;
    program.editor.setEncoding(TextEncoding::Utf8);
    return true;
}

} // namespace

int saveDocument(Program& program, const QString& name, bool saveAs) {
    QString target = saveAs ? name : program.state.currentFileName;
    if (target.isEmpty()) {
        FileDialogComponent& dialog = textFileDialog(
            program, FileDialogComponent::Save, QStringLiteral("请输入欲保存到的文本文件名："));
        if (showDialog(program, dialog) == 0)
            return 1;
        target = dialog.fileName;
    }
    if (!mayOverwrite(program, target) || !mayWriteInEncoding(program))
        return 1;
    // The document counts as saved only once the file holds it; a failed save keeps it marked
    // modified and stops the command that asked for the save, so the text is never dropped.
    const textfile::FileIdentity beforeWriting = textfile::identify(target);
    QByteArray digest;
    if (!textfile::write(target, program.editor.filePieces(), &digest)) {
        rememberFailedWrite(program, target, beforeWriting);
        program.runtime.messageBox(QStringLiteral("保存文件失败！"), WindowRuntime::ErrorOk,
                                   errorTitle);
        return 1;
    }
    program.editor.clearModified();
    discardJournal(program);
    program.state.currentFileName = target;
    rememberFile(program, textfile::identifyAfterWrite(target, digest));
    program.runtime.setCaption(namedCaption(program.state.currentFileName));
    tellFileOpenedOrSaved(program, target);
    return 0;
}

void onSaveCommand(Program& program) {
    saveDocument(program, QString(), false);
}

void onSaveAsCommand(Program& program) {
    FileDialogComponent& dialog = textFileDialog(program, FileDialogComponent::Save,
                                                 QStringLiteral("请输入欲另存到的文本文件名："));
    if (showDialog(program, dialog) != 1)
        return;
    saveDocument(program, dialog.fileName, true);
}

void onNewCommand(Program& program) {
    if (queryUnsavedChanges(program) == 1)
        return;
    program.editor.loadText({});
    program.runtime.setCaption(programTitle);
    program.editor.clearModified();
    program.state.currentFileName.clear();
    forgetFile(program);
}

void onPrintCommand(Program& program) {
    QPrinter& printer = program.runtime.printer();
    QPrintDialog dialog(&printer, program.runtime.mainWindow());
    if (dialog.exec() != QDialog::Accepted)
        return;
    QTextDocument document;
    document.setDefaultFont(printFont(program.editor));
    document.setPlainText(decodeDocument(program.editor.text()).text);
    document.print(&printer);
}

void onExitCommand(Program& program) {
    program.runtime.mainWindow()->close();
}

void onFileDropped(Program& program, const QString& path) {
    if (queryUnsavedChanges(program) == 1)
        return;
    if (openDocument(program, path))
        tellFileOpenedOrSaved(program, path);
}

void onRecentItemClicked(Program& program) {
    // The path is taken before the guard runs: saving an untitled document there adds a path
    // to the list, and a full list then moves every slot up, so the item's slot would name
    // another file than the one the user clicked.
    QString path;
    const QAction* fired = program.runtime.firedMenuItem();
    for (size_t slot = 0; slot < program.state.recentMenuItems.size(); ++slot) {
        if (fired && fired == program.state.recentMenuItems[slot])
            path = program.state.recentPaths[slot];
    }
    if (queryUnsavedChanges(program) == 1)
        return;
    if (!path.isEmpty())
        openDocument(program, path);
}

void onMainWindowActivated(Program& program) {
    // The questions below take the activation away and give it back when they close.
    static bool asking = false;
    ProgramState& state = program.state;
    const QString path = state.currentFileName;
    if (asking || path.isEmpty() || !textfile::hasChanged(state.currentFileIdentity, path))
        return;
    const textfile::FileIdentity onDisk = textfile::identify(path);
    if (state.reportedFileChange && textfile::sameState(*state.reportedFileChange, onDisk))
        return;
    state.reportedFileChange = onDisk;
    asking = true;
    if (!onDisk.exists) {
        program.runtime.messageBox(QStringLiteral("文件已被其他程序删除。"),
                                   WindowRuntime::InformationOk, QStringLiteral("提示"));
    } else if (program.editor.isModified()) {
        program.runtime.messageBox(QStringLiteral("文件已被其他程序修改。"),
                                   WindowRuntime::InformationOk, QStringLiteral("提示"));
    } else if (program.runtime.messageBox(QStringLiteral("文件已被其他程序修改。是否重新载入？"),
                                          WindowRuntime::QuestionYesNo,
                                          QStringLiteral("询问")) == WindowRuntime::Yes) {
        openDocument(program, path);
    }
    asking = false;
}
