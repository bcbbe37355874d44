/*
 * Checks what happens when files or text are dropped on the running program's window. The tests
 * build the mime data, aim at the middle of the editor and send synthetic drag events to the
 * native window, so Qt's own dispatch to the child widgets is part of what is tested. A session
 * must be started and its window exposed before a drop is sent. Results that may arrive after the
 * drop has returned are polled for. The cases cover the question about unsaved edits, several
 * files at once, the start of further programs, and plain text.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "test_support.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <QWindow>

namespace {

// Delivers a drag and drop of `data` to the main window's native window at `position`, the way
// the platform does: enter, move, then drop if the move was accepted. The window then picks
// the widget under the position, as it would for a real drop. Returns whether it was taken.
bool dragAndDrop(MainWindow* window, QPoint position, const QMimeData& data) {
    // The native window exists once the window has been shown, which is why the tests wait for
    // exposure first.
    QWindow* native = window->windowHandle();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(position, actions, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the event and the data it points to may live on the
    // stack, and acceptance can be read as soon as it returns.
    QCoreApplication::sendEvent(native, &enter);
    QDragMoveEvent move(position, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &move);
    // A refused move ends the drag with a leave event, as a drag has to finish with either a leave
    // or a drop.
    if (!move.isAccepted()) {
        QEvent leave(QEvent::DragLeave);
        QCoreApplication::sendEvent(native, &leave);
        return false;
    }
    // The drop carries the action settled on during the move, so the receiver sees the same choice
    // in both events.
    QDropEvent drop(position, move.dropAction(), &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(native, &drop);
    return drop.isAccepted();
}

bool dropUrls(MainWindow* window, QPoint position, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    return dragAndDrop(window, position, data);
}

// The middle of the editor, which fills the window: where a user drops a file.
QPoint overTheEditor(ProgramSession& session) {
    // The centre is taken in the viewport's coordinates and mapped to the main window's, since the
    // events are sent to the top-level window.
    QWidget* editor = session.editor().widget()->viewport();
    return editor->mapTo(session.mainWindow(), editor->rect().center());
}

} // namespace

class TestFileDrop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dropOpensTheFileBehindTheGuard_data();
    void dropOpensTheFileBehindTheGuard();
    void dropOfSeveralFilesOpensTheFirst();
    void dropOfSeveralFilesStartsAWindowForEachFurtherFile();
    void droppedTextStillGoesIntoTheEditor();
};

void TestFileDrop::dropOpensTheFileBehindTheGuard_data() {
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opens");

    // An empty answer stands for no question expected; the test then arms no message box handler.
    QTest::newRow("untouched document: opens without a question") << false << QString() << true;
    QTest::newRow("edited document, 否: the edit is dropped")
        << true << QStringLiteral("否") << true;
    QTest::newRow("edited document, 取消: the edit stays")
        << true << QStringLiteral("取消") << false;
}

void TestFileDrop::dropOpensTheFileBehindTheGuard() {
    QFETCH(bool, edited);
    QFETCH(QString, answer);
    QFETCH(bool, opens);

    testing::IsolatedHome home;
    // The CR LF inside the content shows that line ends reach the editor unchanged.
    const QByteArray content = testing::gbk("拖放的文件\r\n第二行");
    const QString path = testing::writeFile(home.path() + QStringLiteral("/拖放.txt"), content);
    ProgramSession session;
    session.start();
    QVERIFY(QTest::qWaitForWindowExposed(session.mainWindow()));
    if (edited) {
        // Real key presses make the document modified through the editor's own input path, which
        // loadText would not show.
        session.editor().setFocus();
        QTest::keyClicks(session.editor().widget(), QStringLiteral("abc"));
        QVERIFY(session.editor().isModified());
    }
    // Taken after the edit, so the cancelled case compares with the edited text and not with the
    // empty start.
    const QByteArray before = session.editor().text();

    // The answer is armed before the drop because the question is modal and would otherwise wait
    // for a user.
    auto guard = answer.isEmpty() ? nullptr : testing::answerMessageBox(answer);
    // The drop counts as taken in all three rows, even where the user then cancels: acceptance
    // says nothing about whether the file opens.
    QCOMPARE(dropUrls(session.mainWindow(), overTheEditor(session), {QUrl::fromLocalFile(path)}),
             true);

    if (guard) {
        // Polled, as the question may come up only after the drop event has been answered.
        QTRY_VERIFY(guard->shown);
        QCOMPARE(guard->text, QStringLiteral("文件已经被修改，是否保存？"));
    }
    if (opens) {
        // The text is waited for first; the checks below then look at the finished state: caret at
        // the start, no modification, the path in the title and at the head of the recent list.
        QTRY_COMPARE(session.editor().text(), content);
        QCOMPARE(session.editor().selectionStart(), 0);
        QVERIFY(!session.editor().isModified());
        QCOMPARE(session.mainWindow()->windowTitle(), QStringLiteral("栖简记事本 V3.0 - ") + path);
        QCOMPARE(session.program().state.recentPaths[0], path);
    } else {
        // That nothing happens cannot be polled for, so a short fixed wait gives a wrong opening
        // time to show.
        QTest::qWait(50); // the file would open right after the question
        QCOMPARE(session.editor().text(), before);
        QVERIFY(session.editor().isModified());
        QCOMPARE(session.mainWindow()->windowTitle(), QStringLiteral("栖简记事本 V3.0"));
    }
}

void TestFileDrop::dropOfSeveralFilesOpensTheFirst() {
    testing::IsolatedHome home;
    const QString first =
        testing::writeFile(home.path() + QStringLiteral("/first.txt"), testing::gbk("第一个"));
    const QString second =
        testing::writeFile(home.path() + QStringLiteral("/second.txt"), testing::gbk("第二个"));
    ProgramSession session;
    session.start();
    QVERIFY(QTest::qWaitForWindowExposed(session.mainWindow()));

    QVERIFY(dropUrls(session.mainWindow(), overTheEditor(session),
                     {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    // The first path of the list decides which file this window shows; the text is waited for
    // before the name is compared.
    QTRY_COMPARE(session.editor().text(), testing::gbk("第一个"));
    QCOMPARE(session.program().state.currentFileName, first);
}

// Each further file is handed to a new program of its own, one path per start, with no shell
// in between: a recording script stands in for the program and notes its arguments.
void TestFileDrop::dropOfSeveralFilesStartsAWindowForEachFurtherFile() {
    testing::IsolatedHome home;
    const QString first =
        testing::writeFile(home.path() + QStringLiteral("/first.txt"), testing::gbk("第一个"));
    // The space, semicolon and $(x) would be split or expanded by a shell, so the name arrives
    // whole only if it is passed as a plain argument.
    const QString second = testing::writeFile(home.path() + QStringLiteral("/第二 个;$(x).txt"),
                                              testing::gbk("第二个"));
    const QString third =
        testing::writeFile(home.path() + QStringLiteral("/-third.txt"), testing::gbk("第三个"));
    const QString log = home.path() + QStringLiteral("/started.log");
    const QString recorder = testing::writeFile(home.path() + QStringLiteral("/recorder.sh"),
                                                "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; } >> \"" +
                                                    log.toUtf8() + "\"\n");
    // The script is started directly as a program, so it needs the execute permission.
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ProgramSession session;
    session.setNewWindowProgram(recorder);
    session.start();
    QVERIFY(QTest::qWaitForWindowExposed(session.mainWindow()));
    QVERIFY(dropUrls(
        session.mainWindow(), overTheEditor(session),
        {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)}));
    QTRY_COMPARE(session.editor().text(), testing::gbk("第一个"));
    QCOMPARE(session.program().state.currentFileName, first);
    auto started = [&log] {
        QStringList lines =
            QString::fromUtf8(testing::readFile(log)).split(u'\n', Qt::SkipEmptyParts);
        // The programs run at the same time and may append in either order, so both lists are
        // sorted before they are compared.
        lines.sort();
        return lines;
    };
    // Exactly two lines are expected: the second and third file, each behind a "--" argument. A
    // line for the first file, or two paths in one start, would fail.
    QStringList expected{QStringLiteral("--|") + second + u'|',
                         QStringLiteral("--|") + third + u'|'};
    expected.sort();
    // The lambda reads the log anew on each try, until both scripts have written.
    QTRY_COMPARE(started(), expected);
}

void TestFileDrop::droppedTextStillGoesIntoTheEditor() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    QVERIFY(QTest::qWaitForWindowExposed(session.mainWindow()));

    QMimeData text;
    // Mime data with text and no URLs has to go to the editor's own drop handling instead of being
    // taken for a file.
    text.setText(QStringLiteral("拖进来的字"));
    QVERIFY(dragAndDrop(session.mainWindow(), overTheEditor(session), text));
    QCOMPARE(session.editor().text(), testing::gbk("拖进来的字"));
    // The title without a path shows that no file was opened.
    QCOMPARE(session.mainWindow()->windowTitle(), QStringLiteral("栖简记事本 V3.0"));
}

QTEST_MAIN(TestFileDrop)
#include "test_file_drop.moc"
