/*
 * Runs the document commands of a started program against real files: open, save, save as, new,
 * close, exit and the dropping of a file. Running gives a test its own settings folder, file
 * folder and session. A DialogScript, made before the command it serves, lists the answers to the
 * expected dialogs and afterwards tells which ones showed. The tests then compare editor text,
 * modified flag, caption, recent paths and the bytes on disk. Failures are brought about with
 * permissions, odd kinds of file, small disks and size limits; changeOutside plays the other
 * program.
 */
#include "ui/menu_rows.h"
#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "text/text_file.h"
#include "test_support.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include "test_fixtures.h"

using testing::bytes;
using testing::FileSizeLimit;
using testing::OrdinaryUser;
using testing::SmallDisk;

using testing::DialogScript;

namespace {

// The messages are compared word for word. openFailed is followed by a reason when it shows, while
// saveFailed stands alone.
const QString question = QStringLiteral("文件已经被修改，是否保存？");
const QString openFailed = QStringLiteral("打开文件失败！");
const QString saveFailed = QStringLiteral("保存文件失败！");
// Asked before a save over a file that was changed or deleted meanwhile. The three texts after it
// belong to the return to the window: reloadQuestion for a document without edits, changedNotice
// for one with edits, deletedNotice for both.
const QString overwriteQuestion = QStringLiteral("文件已被其他程序修改。是否覆盖？");
const QString reloadQuestion = QStringLiteral("文件已被其他程序修改。是否重新载入？");
const QString changedNotice = QStringLiteral("文件已被其他程序修改。");
const QString deletedNotice = QStringLiteral("文件已被其他程序删除。");
// Pairs of a label and a pattern, separated and ended by bars.
const QString textFilter = QStringLiteral("文本文件(*.txt)|*.txt|所有文件(*.*)|*.*|");

QString namedCaption(const QString& path) {
    return QStringLiteral("栖简记事本 V3.0 - ") + path;
}

// A started program with its own settings folder and a folder for its files. The folder is
// open to everyone so that the permission cases can run as an ordinary user.
struct Running {
    // Members are built in this order and destroyed in reverse: the settings folder is in place
    // before the session exists, and the session is gone before both folders are removed.
    testing::IsolatedHome home;
    QTemporaryDir dir;
    ProgramSession session;

    Running() {
        // The hex digits stand for owner, current user, group and others, so 0x7777 lets everyone
        // read, write and enter. QTemporaryDir makes its folder for the owner alone, which would
        // shut out the ordinary user of the permission tests.
        QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
        session.start();
    }
    Program& program() { return session.program(); }
    EditorControl& editor() { return session.editor(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString caption() { return session.runtime().caption(); }
    void trigger(int row) { session.runtime().triggerMenuItem(row); }
    // QDir::System adds FIFOs and broken links to the list. The order by name lets lists taken
    // before and after a command be compared directly.
    QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    }
};

// What another program does to the document's file behind the editor's back.
void changeOutside(const QString& path, const QString& how) {
    // A word that matches no branch, such as "none" in the activation rows, leaves the file as it
    // is.
    if (how == QStringLiteral("append")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("appended by another program\n");
    } else if (how == QStringLiteral("delete")) {
        QVERIFY(QFile::remove(path));
    } else if (how == QStringLiteral("same size")) { // rewritten at once, same length
        // The length stays the same, so the size can't give this change away.
        const QByteArray old = testing::readFile(path);
        testing::writeFile(path, QByteArray(old.size(), 'Z'));
    } else if (how == QStringLiteral("same size, time put back")) { // as `touch -r` puts it
        const QByteArray old = testing::readFile(path);
        // Read before the rewrite, which would replace it with the current time. Afterwards both
        // size and modification time are what they were, though the content differs.
        const QDateTime modified = QFileInfo(path).lastModified();
        testing::writeFile(path, QByteArray(old.size(), 'Z'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

// Sets the file's modification time an hour back, as for a file last written long ago.
void makeOld(const QString& path) {
    QFile file(path);
    // setFileTime works on an open file, so the file is opened although nothing is written to it.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime));
}

// Lines of text, `size` bytes.
QByteArray linesOf(qint64 size) {
    const QByteArray line("a line of the old text, 40 bytes long.\r\n");
    // The line is 40 bytes long. One repeat more than the division gives covers the remainder, and
    // left() cuts the excess: for 1024 bytes, 26 lines make 1040, cut to 1024. The last line may
    // therefore lack its break.
    return line.repeated(size / line.size() + 1).left(size);
}

// The user switches to another window and back to the main window.
void comeBack(Running& run) {
    // The second window has to be active for a moment, or the main window would get no new
    // activation. Both waits let events run; during the second one the program can notice a change
    // to the file and show its dialog, so the DialogScript must exist before this call.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTest::qWait(20);
    QApplication::setActiveWindow(run.session.mainWindow());
    QTest::qWait(100);
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot whose name ends in _data runs
// first and fills the rows, and its partner is then called once for each row. Tests share no
// program: each builds its own Running.
class TestDocumentCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void guardAnswers_data();
    void guardAnswers();
    void untouchedDocumentAsksNothing();
    void closeAndExitRunTheGuard();
    void openAndSaveKeepEveryByte_data();
    void openAndSaveKeepEveryByte();
    void textCommandsSetTheTextFilter();
    void badFilesDoNotOpen_data();
    void badFilesDoNotOpen();
    void failedSaveKeepsDocumentAndFiles_data();
    void failedSaveKeepsDocumentAndFiles();
    void fullDiskLeavesOldFileWhole();
    void failedSaveStopsThePendingCommand_data();
    void failedSaveStopsThePendingCommand();
    void saveKeepsTheFileItself();
    void droppedFileOpensBehindTheGuard();
    void saveOverOutsideChangeAsks_data();
    void saveOverOutsideChangeAsks();
    void outsideChangeStopsThePendingCommand();
    void activationTellsOfOutsideChange_data();
    void activationTellsOfOutsideChange();
    void ownSavesAreNoOutsideChange();
    void shortSaveKeepsTheOldFile_data();
    void shortSaveKeepsTheOldFile();
    void failedInPlaceSaveLeavesTheFileAsItWas_data();
    void failedInPlaceSaveLeavesTheFileAsItWas();
};

void TestDocumentCommands::guardAnswers_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("answer");
    // Name typed into the save dialog; "" cancels it. Used when the dialog shows.
    QTest::addColumn<QString>("saveAs");
    // Whether the New command is carried out once the question is answered.
    QTest::addColumn<bool>("newGoesOn");
    // The file that must hold the edited text afterwards; "" means that nothing is saved.
    QTest::addColumn<QString>("savedTo");

    // The rows pair a named and an untitled document with the three answers. An untitled one has a
    // further way to stop, since 是 leads to a save dialog that can be cancelled.
    QTest::newRow("named, 是: saved in place, then new") << true << "是"
                                                         << "" << true << "doc.txt";
    QTest::newRow("named, 否: changes dropped") << true << "否"
                                                << "" << true << "";
    QTest::newRow("named, 取消: document kept") << true << "取消"
                                                << "" << false << "";
    QTest::newRow("untitled, 是: saved where the dialog says")
        << false << "是"
        << "新 文件.txt" << true << "新 文件.txt";
    QTest::newRow("untitled, 是, save dialog cancelled: document kept") << false << "是"
                                                                        << "" << false << "";
    QTest::newRow("untitled, 否: changes dropped") << false << "否"
                                                   << "" << true << "";
    QTest::newRow("untitled, 取消: document kept") << false << "取消"
                                                   << "" << false << "";
}

void TestDocumentCommands::guardAnswers() {
    QFETCH(bool, named);
    QFETCH(QString, answer);
    QFETCH(QString, saveAs);
    QFETCH(bool, newGoesOn);
    QFETCH(QString, savedTo);

    Running run;
    // Written for the untitled rows too, where the last check shows that a file the document has
    // nothing to do with stays "old".
    const QString docPath = testing::writeFile(run.path(QStringLiteral("doc.txt")), "old");
    if (named)
        QVERIFY(openDocument(run.program(), docPath));
    run.editor().insertText(testing::gbk("改动"));
    // Read back from the editor, so the test doesn't depend on where the caret stood at the
    // insertion.
    const QByteArray edited = run.editor().text();
    const QString captionBefore = run.caption();

    std::vector<DialogScript::Step> steps{DialogScript::button(answer)};
    // An untitled document needs a name before it can be saved, so a file dialog follows the
    // question. A null path in the script cancels that dialog.
    if (!named && answer == QStringLiteral("是"))
        steps.push_back(DialogScript::file(saveAs.isEmpty() ? QString() : run.path(saveAs)));
    DialogScript dialogs(steps);
    run.trigger(MenuRow::New);

    // Checked before seen()[0] is read. A size below the script's would mean that an expected
    // dialog didn't show.
    QCOMPARE(dialogs.seen().size(), steps.size());
    QCOMPARE(dialogs.unexpected(), 0);
    QCOMPARE(dialogs.seen()[0].text, question);
    QCOMPARE(dialogs.seen()[0].title, QStringLiteral("询问"));
    // When New goes on, an empty untitled document is left whether the changes were saved or
    // dropped. Otherwise text, caption and modified flag must be as before the command.
    if (newGoesOn) {
        QCOMPARE(run.editor().text(), QByteArray());
        QCOMPARE(run.caption(), QStringLiteral("栖简记事本 V3.0"));
        QVERIFY(run.program().state.currentFileName.isEmpty());
        QVERIFY(!run.editor().isModified());
    } else {
        QCOMPARE(run.editor().text(), edited);
        QCOMPARE(run.caption(), captionBefore);
        QVERIFY(run.editor().isModified());
    }
    if (!savedTo.isEmpty())
        QCOMPARE(testing::readFile(run.path(savedTo)), edited);
    // The old file changes in the one row that saves in place; in the other rows it must still
    // read "old".
    QCOMPARE(testing::readFile(docPath), savedTo == QStringLiteral("doc.txt") ? edited : "old");
}

void TestDocumentCommands::untouchedDocumentAsksNothing() {
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("a.txt")), "text");
    {
        // Each block has its own script, so its counts cover just the commands inside it.
        DialogScript dialogs({DialogScript::file(path)});
        run.trigger(MenuRow::Open);
        QCOMPARE(dialogs.seen().size(), 1u); // the file dialog, no question before it
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(run.caption(), namedCaption(path));
    {
        DialogScript dialogs;
        run.trigger(MenuRow::New);
        QCOMPARE(run.caption(), QStringLiteral("栖简记事本 V3.0"));
        // close() returns true if the window accepted the close. With the empty script, a question
        // here would count as unexpected.
        QVERIFY(run.session.mainWindow()->close());
        QCOMPARE(dialogs.unexpected(), 0);
    }
}

void TestDocumentCommands::closeAndExitRunTheGuard() {
    Running run;
    run.editor().insertText("typed");
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("取消"))});
        // The close is refused when the question is answered with 取消, so close() returns false and
        // the window stays.
        QVERIFY(!run.session.mainWindow()->close());
        QCOMPARE(dialogs.seen().size(), 1u);
    }
    QVERIFY(run.session.mainWindow()->isVisible());
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("取消"))});
        run.trigger(MenuRow::Exit);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].text, question);
    }
    QVERIFY(run.session.mainWindow()->isVisible());
    QCOMPARE(run.editor().text(), QByteArray("typed"));
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("否"))});
        // The same command that was cancelled above goes through with 否, so the earlier refusal
        // leaves nothing behind that blocks it.
        run.trigger(MenuRow::Exit);
        QCOMPARE(dialogs.seen().size(), 1u);
    }
    QVERIFY(!run.session.mainWindow()->isVisible());
}

void TestDocumentCommands::openAndSaveKeepEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("GBK text") << testing::gbk("中文文本，GBK 编码。\r\n第二行");
    // Each kind of break has to come back as it was. A save that made them uniform would change
    // the bytes, and so would one that added a break after the last line.
    QTest::newRow("CR LF, LF and CR mixed, no final break")
        << testing::gbk("一\r\n二\n三\r四\n\r\n\r\r\n五");
    QTest::newRow("final line break kept") << QByteArray("line\r\n");
    // In GBK a lead byte needs a trail byte from 0x40 up. Here 0x81 is followed by a space, 0xFF
    // and 0x80 are no lead bytes, and 0xA1 stands at the end without a partner. Decoding and
    // encoding again could lose such bytes.
    QTest::newRow("bytes that are not GBK")
        << bytes("ok \x81 lone lead, \xFF, \x80, pair \x81\x20 end\xA1");
    QTest::newRow("empty file") << QByteArray();
    // Text handled as a C string would end at the first NUL, so this row shows that lengths are
    // carried along.
    QTest::newRow("binary with NUL bytes") << bytes("a\0b\0\0c\r\n\0");
}

void TestDocumentCommands::openAndSaveKeepEveryByte() {
    // Inside this test the fetched value hides the helper function of the same name.
    QFETCH(QByteArray, bytes);
    Running run;
    const QString source = testing::writeFile(run.path(QStringLiteral("源 文件.txt")), bytes);

    {
        DialogScript dialogs({DialogScript::file(source)});
        run.trigger(MenuRow::Open);
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(run.editor().text(), bytes);
    QCOMPARE(run.caption(), namedCaption(source));
    QCOMPARE(run.program().state.currentFileName, source);
    QVERIFY(!run.editor().isModified());
    QCOMPARE(run.program().state.recentPaths[0], source);

    // Saved untouched, in place and under a new name: the same bytes, nothing added.
    run.trigger(MenuRow::Save);
    // Save runs on an unmodified document here; whether or not it writes, the file has to hold the
    // same bytes.
    QCOMPARE(testing::readFile(source), bytes);
    const QString copy = run.path(QStringLiteral("副本.txt"));
    {
        DialogScript dialogs({DialogScript::file(copy)});
        run.trigger(MenuRow::SaveAs);
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(testing::readFile(copy), bytes);
    // The size on disk is compared on its own, so an added or lost byte shows as a number as well.
    QCOMPARE(QFileInfo(copy).size(), qint64(bytes.size()));
    QCOMPARE(run.caption(), namedCaption(copy));
    QCOMPARE(run.program().state.currentFileName, copy);
    // Index 1 shows that the copy is listed after the source and that the save in place took no
    // entry of its own.
    QCOMPARE(run.program().state.recentPaths[1], copy);
    QVERIFY(!run.editor().isModified());
}

void TestDocumentCommands::textCommandsSetTheTextFilter() {
    Running run;
    // A reference to the dialog component the runtime holds, so the values set here are the ones
    // the commands meet, and later reads see what the commands left.
    FileDialogComponent& dialog = run.session.runtime().fileDialog();
    auto pickMusic = [&] { // what the music picker leaves on the shared dialog
        dialog.filter = QStringLiteral("MP3 音乐(*.mp3)|*.mp3|");
        dialog.defaultExtension = QStringLiteral(".MP3");
    };
    // Called again before each command under test, so that Open, SaveAs and Save each have to set
    // the filter themselves rather than profit from the one before.
    pickMusic();
    {
        // The null path cancels the dialog: the filter must be set even when no file is chosen.
        DialogScript dialogs({DialogScript::file(QString())});
        run.trigger(MenuRow::Open);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].title, QStringLiteral("打开"));
    }
    QCOMPARE(dialog.filter, textFilter);
    QCOMPARE(dialog.defaultExtension, QStringLiteral(".txt"));

    pickMusic();
    run.editor().insertText("notes");
    {
        DialogScript dialogs({DialogScript::file(run.path(QStringLiteral("notes")))});
        run.trigger(MenuRow::SaveAs);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].title, QStringLiteral("请输入欲另存到的文本文件名："));
    }
    // The name was given without an extension, so "notes" became "notes.txt". With the extension
    // left by the music picker it would have been another file.
    QCOMPARE(testing::readFile(run.path(QStringLiteral("notes.txt"))), QByteArray("notes"));

    pickMusic();
    // Needs no script, because the document was just saved and New has nothing to ask.
    run.trigger(MenuRow::New);
    run.editor().insertText("more");
    {
        DialogScript dialogs({DialogScript::file(run.path(QStringLiteral("more")))});
        // The new document has no name, so Save shows a dialog too, with a title other than that
        // of SaveAs.
        run.trigger(MenuRow::Save);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].title, QStringLiteral("请输入欲保存到的文本文件名："));
    }
    QCOMPARE(testing::readFile(run.path(QStringLiteral("more.txt"))), QByteArray("more"));
}

void TestDocumentCommands::badFilesDoNotOpen_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // what the message says behind openFailed
    const QString notRegular = QStringLiteral("这不是一个普通文件。");
    QTest::newRow("missing") << "missing" << QStringLiteral("文件不存在。");
    QTest::newRow("directory") << "directory" << notRegular;
    // Opening a FIFO for reading normally blocks until something opens it for writing. The kind of
    // file must be found out before such an open, or the test would hang.
    QTest::newRow("FIFO: no wait for a writer") << "fifo" << notRegular;
    // /dev/zero gives bytes without end, so a read up to the end would not finish.
    QTest::newRow("endless device") << "device" << notRegular;
    QTest::newRow("larger than the memory available holds")
        << "large" << QStringLiteral("文件太大，内存不足以容纳它。");
    // The reason ends with the system's own text for EACCES, built by qt_error_string so that it
    // fits the language the test runs in.
    QTest::newRow("unreadable") << "unreadable"
                                << QStringLiteral("文件不能读取：") + qt_error_string(EACCES);
}

void TestDocumentCommands::badFilesDoNotOpen() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Running run;
    // Opened first so that the checks at the end can tell what a failed open leaves: not this
    // document, but an empty untitled one.
    const QString previous = testing::writeFile(run.path(QStringLiteral("前.txt")), "previous");
    QVERIFY(openDocument(run.program(), previous));

    QString path = run.path(QStringLiteral("坏 文件.txt"));
    // Empty until the file is prepared, since the preparation needs the rights the test started
    // with.
    std::optional<OrdinaryUser> user;
    // Takes the memory hook back when the test is left, also when a failed QVERIFY or a QSKIP
    // returns early. Otherwise later tests would run with the 512 MiB.
    struct MemoryStandIn {
        ~MemoryStandIn() { textfile::setAvailableMemory({}); }
    } memory;
    if (kind == QStringLiteral("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QStringLiteral("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    } else if (kind == QStringLiteral("device")) {
        path = QStringLiteral("/dev/zero");
    } else if (kind == QStringLiteral("large")) {
        // A machine with 512 MiB available: the file is refused before a byte is read, so a
        // sparse one, which takes no room on disk, does.
        textfile::setAvailableMemory([] { return qint64(512) << 20; });
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte over the limit. The hook is set before this, so the limit asked for here is the
        // one the open will apply.
        QVERIFY(file.resize(textfile::maxFileSize() + 1));
        QVERIFY(textfile::maxFileSize() > 0);
    } else if (kind == QStringLiteral("unreadable")) {
        testing::writeFile(path, "secret");
        // Write permission alone: the file exists and is a regular one, and just reading it fails.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        user.emplace();
        // Permission bits don't stop root. If the process still runs as root after the attempt to
        // switch, the open would succeed and the row would prove nothing.
        if (geteuid() == 0)
            QSKIP("root reads any file, and the test could not run as another user");
    }

    DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
    // The document before it has no edits, so the guard asks nothing and the error message is the
    // one dialog to appear.
    onFileDropped(run.program(), path);
    // The original user is back before the checks.
    user.reset();

    QCOMPARE(dialogs.seen().size(), 1u);
    QCOMPARE(dialogs.seen()[0].text, openFailed + reason);
    QCOMPARE(dialogs.seen()[0].title, QStringLiteral("错误"));
    QCOMPARE(run.editor().text(), QByteArray());
    QVERIFY(!run.editor().isModified());
    QCOMPARE(run.caption(), QStringLiteral("栖简记事本 V3.0"));
    QVERIFY(run.program().state.currentFileName.isEmpty());
    // Neither the failed path nor the earlier document is listed: openDocument called directly
    // leaves the recent paths alone, while a successful drop or menu command adds to them.
    QVERIFY(run.program().state.recentPaths[0].isEmpty());
}

void TestDocumentCommands::failedSaveKeepsDocumentAndFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "read-only file";
    QTest::newRow("missing folder") << "missing folder";
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("directory as target") << "directory";
    QTest::newRow("folder that is a file") << "under a file";
}

void TestDocumentCommands::failedSaveKeepsDocumentAndFiles() {
    QFETCH(QString, kind);
    Running run;
    const QString original = testing::writeFile(run.path(QStringLiteral("原.txt")), "original");
    QVERIFY(openDocument(run.program(), original));
    run.editor().insertText(testing::gbk("新的"));

    QString target;
    std::optional<OrdinaryUser> user;
    if (kind == QStringLiteral("read-only file")) {
        target = testing::writeFile(run.path(QStringLiteral("只读.txt")), "read-only");
        // Read permission for everybody and write permission for nobody. The switch to an ordinary
        // user is needed because root could write all the same.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ReadOther));
        user.emplace();
    } else if (kind == QStringLiteral("missing folder")) {
        target = run.path(QStringLiteral("没有/新.txt"));
    } else if (kind == QStringLiteral("read-only folder")) {
        QVERIFY(QDir(run.dir.path()).mkdir(QStringLiteral("只读目录")));
        // 0x5555 is read and enter without write, so no file can be created in the folder.
        QVERIFY(QFile::setPermissions(run.path(QStringLiteral("只读目录")),
                                      QFileDevice::Permissions(0x5555)));
        target = run.path(QStringLiteral("只读目录/新.txt"));
        user.emplace();
    } else if (kind == QStringLiteral("directory")) {
        target = run.path(QStringLiteral("目录.txt"));
        QVERIFY(QDir().mkdir(target));
    } else if (kind == QStringLiteral("under a file")) {
        // The path goes through a regular file as if it were a folder, which the system refuses.
        target = original + QStringLiteral("/新.txt");
    }
    // Taken with the same helper before and after the save, so the comparison also serves targets
    // that don't exist.
    const QByteArray targetBefore = testing::readFile(target);
    const QStringList entriesBefore = run.entries();

    DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
    // saveDocument returns 0 when the document was written and 1 when it was not. Here it gets an
    // explicit target; other tests pass an empty path to save to the document's own file.
    const int result = saveDocument(run.program(), target, true);
    user.reset();

    QCOMPARE(result, 1);
    QCOMPARE(dialogs.seen().size(), 1u);
    QCOMPARE(dialogs.seen()[0].text, saveFailed);
    QCOMPARE(dialogs.seen()[0].title, QStringLiteral("错误"));
    QVERIFY(run.editor().isModified());
    // The document keeps its old name, so the next plain Save still goes to the original and not
    // to the target that failed.
    QCOMPARE(run.program().state.currentFileName, original);
    QCOMPARE(run.caption(), namedCaption(original));
    QVERIFY(run.program().state.recentPaths[0].isEmpty());
    QCOMPARE(testing::readFile(original), QByteArray("original"));
    QCOMPARE(testing::readFile(target), targetBefore);
    // No new entry may remain in the folder, neither a target begun nor a helper file listed by
    // entries().
    QCOMPARE(run.entries(), entriesBefore);
}

void TestDocumentCommands::fullDiskLeavesOldFileWhole() {
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("满.txt")), "old content");
    QVERIFY(openDocument(run.program(), path));
    // Lines of 64 bytes, 4096 of them, make 262,144 bytes. That is four times the limit of 65,536
    // set below, so the write breaks off well inside the text.
    run.editor().insertText(QByteArray(63, 'x').append('\n').repeated(4096)); // 256 KiB
    const QByteArray edited = run.editor().text();
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
        // Lives until the end of the block. The save after it runs without the limit.
        FileSizeLimit disk(64 * 1024);
        run.trigger(MenuRow::Save);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].text, saveFailed);
    }
    QCOMPARE(testing::readFile(path), QByteArray("old content"));
    // What was written before the failure must not stay beside the old file.
    QCOMPARE(run.entries(), QStringList{QStringLiteral("满.txt")});
    QVERIFY(run.editor().isModified());

    // Once there is room again the same command saves.
    run.trigger(MenuRow::Save);
    QCOMPARE(testing::readFile(path), edited);
    QVERIFY(!run.editor().isModified());
}

void TestDocumentCommands::failedSaveStopsThePendingCommand_data() {
    // Closing the window is no menu row, so 0 marks it and the test calls close() instead of
    // trigger().
    QTest::addColumn<int>("command"); // 0: close the window
    QTest::newRow("close") << 0;
    QTest::newRow("new") << int(MenuRow::New);
    // The script of this test has no step for a file dialog, and a fourth dialog would break the
    // count of three.
    QTest::newRow("open: no file dialog") << int(MenuRow::Open);
    QTest::newRow("exit") << int(MenuRow::Exit);
}

void TestDocumentCommands::failedSaveStopsThePendingCommand() {
    QFETCH(int, command);
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("doc.txt")), "old");
    QVERIFY(openDocument(run.program(), path));
    run.editor().insertText("unsaved ");
    const QByteArray edited = run.editor().text();
    // The document's file became a folder behind the program's back: the save must fail.
    QVERIFY(QFile::remove(path));
    // With a folder at the path no regular file can be written there, whatever rights the process
    // has, so this needs no switch of user.
    QVERIFY(QDir().mkdir(path));

    // Saving over it is asked first, since another program replaced the file.
    DialogScript dialogs({DialogScript::button(QStringLiteral("是")),
                          DialogScript::button(QStringLiteral("是")),
                          DialogScript::button(QStringLiteral("确定"))});
    if (command == 0)
        QVERIFY(!run.session.mainWindow()->close());
    else
        run.trigger(command);

    // The order is the question about the changes, the one about overwriting, then the error.
    // After the failure the pending command must stop, or the edits would be lost with nothing
    // saved.
    QCOMPARE(dialogs.seen().size(), 3u);
    QCOMPARE(dialogs.seen()[1].text, overwriteQuestion);
    QCOMPARE(dialogs.seen()[2].text, saveFailed);
    QCOMPARE(dialogs.unexpected(), 0);
    QVERIFY(run.session.mainWindow()->isVisible());
    QCOMPARE(run.editor().text(), edited);
    QVERIFY(run.editor().isModified());
    QCOMPARE(run.caption(), namedCaption(path));
}

void TestDocumentCommands::saveKeepsTheFileItself() {
    Running run;
    // Permissions stay as the user set them.
    const QString privateFile = testing::writeFile(run.path(QStringLiteral("私有.txt")), "a");
    // The mode 0640 in Qt's terms. Qt reports the rights of the owner and of the current user
    // separately, and both sets are needed for the comparison after the save to match.
    const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadUser | QFileDevice::WriteUser |
                             QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(privateFile, privateMode));
    QVERIFY(openDocument(run.program(), privateFile));
    run.editor().insertText("b");
    run.trigger(MenuRow::Save);
    QCOMPARE(testing::readFile(privateFile), run.editor().text());
    // A save that put a newly created file in place of the old one would lose these rights unless
    // it copied them.
    QCOMPARE(QFile::permissions(privateFile), privateMode);

    // A link stays a link, and the file it points at gets the text.
    const QString target = testing::writeFile(run.path(QStringLiteral("目标.txt")), "a");
    const QString link = run.path(QStringLiteral("链接.txt"));
    // Makes the second path a symbolic link to the first. Replacing the link itself with a new
    // file would leave the target with its old text.
    QVERIFY(QFile::link(target, link));
    QVERIFY(openDocument(run.program(), link));
    run.editor().insertText("c");
    run.trigger(MenuRow::Save);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(testing::readFile(target), run.editor().text());
    // The document goes by the path it was opened with, not by the one the link points at.
    QCOMPARE(run.caption(), namedCaption(link));

    // A writable file in a folder that takes no new files is written in place.
    const QString folder = run.path(QStringLiteral("锁定目录"));
    const QString inPlace = testing::writeFile(folder + QStringLiteral("/文件.txt"), "a");
    QVERIFY(QFile::setPermissions(inPlace, QFileDevice::Permissions(0x6666)));
    // Comes after the file was made, since from here on the folder takes no new entry. Writing to
    // the existing file is still allowed by its own 0x6666.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
    QVERIFY(openDocument(run.program(), inPlace));
    run.editor().insertText("d");
    {
        // As root the folder's mode would have no effect, and the save could take its usual way.
        // The document was opened and edited before the switch, so the save alone runs as this
        // user.
        OrdinaryUser user;
        DialogScript dialogs;
        run.trigger(MenuRow::Save);
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(testing::readFile(inPlace), run.editor().text());
    QVERIFY(!run.editor().isModified());
    // Removing a file needs write permission on its folder, so the mode is put back for the
    // clean-up of the temporary folder.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
}

void TestDocumentCommands::droppedFileOpensBehindTheGuard() {
    Running run;
    const QString dropped = testing::writeFile(run.path(QStringLiteral("拖入 的.txt")), "dropped");
    run.editor().insertText("mine");
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("取消"))});
        // The dropped file is announced while "mine" is unsaved, so the guard's question comes
        // first and 取消 keeps the text.
        onFileDropped(run.program(), dropped);
        QCOMPARE(dialogs.seen().size(), 1u);
    }
    QCOMPARE(run.editor().text(), QByteArray("mine"));
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("否"))});
        onFileDropped(run.program(), dropped);
    }
    QCOMPARE(run.editor().text(), QByteArray("dropped"));
    QCOMPARE(run.caption(), namedCaption(dropped));
    // A file opened by a drop goes into the recent paths, as one opened through the menu does.
    QCOMPARE(run.program().state.recentPaths[0], dropped);
}

void TestDocumentCommands::saveOverOutsideChangeAsks_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("answer");
    QTest::newRow("line appended, 是: overwritten") << "append"
                                                    << "是";
    QTest::newRow("line appended, 否: the other program's text stays") << "append"
                                                                       << "否";
    QTest::newRow("rewritten in the same size, 否") << "same size"
                                                    << "否";
    // Neither size nor time differs from what the program saw when it opened the file, so a check
    // of just these two would miss the change.
    QTest::newRow("old file rewritten in the same size, its time put back, 否")
        << "same size, time put back" << "否";
    QTest::newRow("deleted, 是: written again") << "delete"
                                                << "是";
    QTest::newRow("deleted, 否: nothing written") << "delete"
                                                  << "否";
}

void TestDocumentCommands::saveOverOutsideChangeAsks() {
    QFETCH(QString, change);
    QFETCH(QString, answer);
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("共享.txt")), "shared\n");
    // Has to happen before the open, so that the time the program finds, and changeOutside later
    // puts back, lies an hour in the past.
    if (change == QStringLiteral("same size, time put back"))
        makeOld(path);
    QVERIFY(openDocument(run.program(), path));
    run.editor().insertText("mine ");
    const QByteArray mine = run.editor().text();
    changeOutside(path, change);
    // Taken after the change: false in the rows that delete the file. With the answer 否 a deleted
    // file must then stay deleted.
    const bool existed = QFileInfo::exists(path);
    const QByteArray outside = testing::readFile(path);

    int result = -1;
    {
        DialogScript dialogs({DialogScript::button(answer)});
        // An empty path and false save to the document's own file, without a file dialog.
        result = saveDocument(run.program(), QString(), false);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.unexpected(), 0);
        QCOMPARE(dialogs.seen()[0].text, overwriteQuestion);
        QCOMPARE(dialogs.seen()[0].title, QStringLiteral("询问"));
    }
    if (answer == QStringLiteral("是")) {
        QCOMPARE(result, 0);
        // For the deleted file this means that it was created again with the editor's text.
        QCOMPARE(testing::readFile(path), mine);
        QVERIFY(!run.editor().isModified());
        // Written by the program itself: the next save asks nothing.
        run.editor().insertText("more ");
        DialogScript dialogs;
        // After the overwrite the program must know the file by its new state. If it still
        // compared with the state at opening, it would ask about its own write.
        QCOMPARE(saveDocument(run.program(), QString(), false), 0);
        QCOMPARE(dialogs.unexpected(), 0);
        QCOMPARE(testing::readFile(path), run.editor().text());
    } else {
        QCOMPARE(result, 1);
        QCOMPARE(QFileInfo::exists(path), existed);
        QCOMPARE(testing::readFile(path), outside);
        QVERIFY(run.editor().isModified());
        QCOMPARE(run.editor().text(), mine);
        QCOMPARE(run.caption(), namedCaption(path));
    }
}

void TestDocumentCommands::outsideChangeStopsThePendingCommand() {
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("doc.txt")), "old");
    QVERIFY(openDocument(run.program(), path));
    run.editor().insertText("unsaved ");
    const QByteArray edited = run.editor().text();
    changeOutside(path, QStringLiteral("append"));
    const QByteArray outside = testing::readFile(path);

    // 是 agrees to save the edits, and 否 then refuses to overwrite the other program's text.
    // Nothing is saved, so New must not go on and drop the edits.
    DialogScript dialogs(
        {DialogScript::button(QStringLiteral("是")), DialogScript::button(QStringLiteral("否"))});
    run.trigger(MenuRow::New);
    QCOMPARE(dialogs.seen().size(), 2u);
    QCOMPARE(dialogs.unexpected(), 0);
    QCOMPARE(dialogs.seen()[0].text, question);
    QCOMPARE(dialogs.seen()[1].text, overwriteQuestion);
    QCOMPARE(run.editor().text(), edited);
    QVERIFY(run.editor().isModified());
    // Still the text with the appended line, so both versions survive.
    QCOMPARE(testing::readFile(path), outside);
}

void TestDocumentCommands::activationTellsOfOutsideChange_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected"); // what the first return to the window shows
    QTest::addColumn<QString>("answer");
    // With an empty expectation the script has no steps, and a dialog would count as unexpected.
    QTest::newRow("unmodified, nothing changed: no question") << false << "none"
                                                              << ""
                                                              << "";
    QTest::newRow("unmodified, appended, 是: read again")
        << false << "append" << reloadQuestion << "是";
    QTest::newRow("unmodified, appended, 否: kept") << false << "append" << reloadQuestion << "否";
    // With unsaved edits there is just a notice to confirm: reading the file again would throw the
    // edits away, so it isn't offered.
    QTest::newRow("modified, appended: told once") << true << "append" << changedNotice << "确定";
    QTest::newRow("modified, deleted: told once") << true << "delete" << deletedNotice << "确定";
    // There is nothing left to read again, so even an unmodified document gets a notice instead of
    // the question.
    QTest::newRow("unmodified, deleted: told once, text kept")
        << false << "delete" << deletedNotice << "确定";
}

void TestDocumentCommands::activationTellsOfOutsideChange() {
    QFETCH(bool, modified);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    QFETCH(QString, answer);
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("看.txt")), "seen\n");
    QVERIFY(openDocument(run.program(), path));
    if (modified)
        run.editor().insertText("typed ");
    const QByteArray before = run.editor().text();
    changeOutside(path, change);
    const QByteArray outside = testing::readFile(path);

    {
        std::vector<DialogScript::Step> steps;
        if (!expected.isEmpty())
            steps.push_back(DialogScript::button(answer));
        DialogScript dialogs(steps);
        comeBack(run);
        QCOMPARE(dialogs.seen().size(), steps.size());
        QCOMPARE(dialogs.unexpected(), 0);
        if (!expected.isEmpty()) {
            QCOMPARE(dialogs.seen()[0].text, expected);
            // The question and the notices differ in their titles.
            QCOMPARE(dialogs.seen()[0].title,
                     expected == reloadQuestion ? QStringLiteral("询问") : QStringLiteral("提示"));
        }
    }
    // The single case in which the editor's text may change; 否 and the notices leave it as it was.
    const bool reloaded = expected == reloadQuestion && answer == QStringLiteral("是");
    QCOMPARE(run.editor().text(), reloaded ? outside : before);
    // Holds in each row: a reloaded document is unmodified like before, and a change or deletion
    // outside doesn't mark the document as edited.
    QCOMPARE(run.editor().isModified(), modified);
    QCOMPARE(run.caption(), namedCaption(path));
    {
        // Also after 否: the refused change isn't offered again on the next return, though the file
        // still differs from the editor's text.
        DialogScript dialogs; // the same change is told once only
        comeBack(run);
        QCOMPARE(dialogs.unexpected(), 0);
    }
}

void TestDocumentCommands::ownSavesAreNoOutsideChange() {
    Running run;
    const QString path = testing::writeFile(run.path(QStringLiteral("自己.txt")), "a");
    QVERIFY(openDocument(run.program(), path));
    // One empty script spans the three rounds, so a dialog during a save or a return to the window
    // is counted.
    DialogScript dialogs;
    for (int round = 0; round < 3; ++round) {
        run.editor().insertText("b");
        run.trigger(MenuRow::Save);
        comeBack(run);
    }
    QCOMPARE(dialogs.unexpected(), 0);
    QCOMPARE(testing::readFile(path), run.editor().text());
}

void TestDocumentCommands::shortSaveKeepsTheOldFile_data() {
    QTest::addColumn<qint64>("size"); // of the file; the document is a byte longer
    QTest::addColumn<QString>("limit");
    // Five sizes with two limits give ten rows. The sizes run from less than a memory page to a
    // document large enough to be windowed, so that short and long writes are both cut off.
    const std::pair<const char*, qint64> sizes[] = {{"1 KB", 1024},
                                                    {"5 KB", 5000},
                                                    {"20 KB", 20000},
                                                    {"3 MB", 3 << 20},
                                                    {"20 MB, windowed", 20 << 20}};
    for (const auto& [name, size] : sizes) {
        for (const char* limit : {"disk full", "file-size limit"})
            QTest::addRow("%s, %s", name, limit) << size << QString::fromLatin1(limit);
    }
}

void TestDocumentCommands::shortSaveKeepsTheOldFile() {
    QFETCH(qint64, size);
    QFETCH(QString, limit);
    Running run;
    // Declared after run and so destroyed before it: the small disk goes before the folder it is
    // made in.
    std::optional<SmallDisk> disk;
    QString folder = run.dir.path();
    if (limit == QStringLiteral("disk full")) {
        // Twice the file plus 1 MiB, for example 7 MiB for the 3 MB row. The rest is taken up
        // later by leaveFree, once the document has been opened.
        disk.emplace(run.dir.path(), 2 * size + (1 << 20));
        if (!disk->mounted())
            QSKIP("no tmpfs can be mounted here (needs root)");
        folder = disk->path();
    }
    const QByteArray old = linesOf(size);
    const QString path = testing::writeFile(QDir(folder).filePath(QStringLiteral("原.txt")), old);
    const QString copy = QDir(folder).filePath(QStringLiteral("另存.txt"));
    QVERIFY(openDocument(run.program(), path));
    // The byte is added at the end, so the document is the old text plus "x" and a write fails
    // near its end, when nearly everything has been written.
    QTest::keyClick(run.editor().widget(), Qt::Key_End, Qt::ControlModifier);
    run.editor().insertText("x");
    if (disk) // room for all of the document but its last page
        QVERIFY(disk->leaveFree(size));
    {
        std::optional<FileSizeLimit> sizeLimit;
        // One byte less than the document has: for 1024 bytes on disk the document has 1025. The
        // limit is set after the original file was written and is lifted before the checks.
        if (limit == QStringLiteral("file-size limit"))
            sizeLimit.emplace(rlim_t(size));
        {
            DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
            run.trigger(MenuRow::Save);
            QCOMPARE(dialogs.seen().size(), 1u);
            QCOMPARE(dialogs.seen()[0].text, saveFailed);
            QCOMPARE(dialogs.unexpected(), 0);
        }
        // Save as fails as well, but the file dialog comes first and the error second.
        DialogScript dialogs(
            {DialogScript::file(copy), DialogScript::button(QStringLiteral("确定"))});
        run.trigger(MenuRow::SaveAs);
        QCOMPARE(dialogs.seen().size(), 2u);
        QCOMPARE(dialogs.seen()[1].text, saveFailed);
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(QFileInfo(path).size(), old.size());
    // Compared with QVERIFY rather than QCOMPARE, so a mismatch of up to 20 MB isn't handed to the
    // macro for printing.
    QVERIFY(testing::readFile(path) == old);
    QVERIFY(!QFileInfo::exists(copy));
    // The folder holds the original alone, so neither failed save left a partial file or a helper
    // file in the listing.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("原.txt")});
    QCOMPARE(run.caption(), namedCaption(path));
    // The failed save as must not rename the document to the copy.
    QCOMPARE(run.program().state.currentFileName, path);
    QVERIFY(run.editor().isModified());
    QVERIFY(run.program().state.recentPaths[0].isEmpty());
    DialogScript dialogs; // the failed writes are not taken for another program's
    comeBack(run);
    QCOMPARE(dialogs.unexpected(), 0);
}

void TestDocumentCommands::failedInPlaceSaveLeavesTheFileAsItWas_data() {
    QTest::addColumn<QString>("reservation");
    // In both rows room can't be secured before writing: here the reservation reports failure, in
    // the next one it reports success though nothing was set aside. The old content has to survive
    // either way.
    QTest::newRow("file system that reserves no room") << "not supported";
    QTest::newRow("reservation that does not hold") << "claims room";
}

void TestDocumentCommands::failedInPlaceSaveLeavesTheFileAsItWas() {
    QFETCH(QString, reservation);
    Running run;
    // Made inside the temporary folder and small enough to fill. The folder and file below are on
    // it.
    SmallDisk disk(run.dir.path(), 64 * 1024);
    if (!disk.mounted())
        QSKIP("no tmpfs can be mounted here (needs root)");
    // A writable file in a folder that takes no new files, on a nearly full disk.
    const QString folder = disk.filePath(QStringLiteral("锁定目录"));
    const QString path = testing::writeFile(folder + QStringLiteral("/文件.txt"), "old content\n");
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6666)));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)));
    // 8192 bytes are left, against a document of 30,012 bytes: 12 old ones and 2500 times 12
    // pasted.
    QVERIFY(disk.leaveFree(8192));
    // Stands in for the request to the file system. In the "not supported" row it returns false
    // with errno set; in the other it returns true, and errno plays no part in a success.
    textfile::setSpaceReservation([reservation](int, qint64) {
        errno = EOPNOTSUPP;
        return reservation == QStringLiteral("claims room");
    });
    QVERIFY(openDocument(run.program(), path));
    QTest::keyClick(run.editor().widget(), Qt::Key_End, Qt::ControlModifier);
    run.editor().insertText(QByteArray("pasted text\n").repeated(2500)); // 30 KB
    {
        // The folder's mode holds for this user, so no new file can be made beside the old one and
        // the save has to write in place.
        OrdinaryUser user;
        DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
        run.trigger(MenuRow::Save);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].text, saveFailed);
    }
    textfile::setSpaceReservation({});
    // The in-place write ran out of room, yet the file must read as before: neither cut short nor
    // partly filled with the new text.
    QCOMPARE(testing::readFile(path), QByteArray("old content\n"));
    QVERIFY(run.editor().isModified());
    {
        DialogScript dialogs; // the program's own failed write is no change by another
        comeBack(run);
        QCOMPARE(dialogs.unexpected(), 0);
    }
    // A change by another program afterwards is still told.
    changeOutside(path, QStringLiteral("append"));
    // The document still has its unsaved edits, so the change brings the notice with 确定 and not
    // the question about reading again. It also shows that the failed save didn't switch the watch
    // for changes off.
    DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
    comeBack(run);
    QCOMPARE(dialogs.seen().size(), 1u);
    QCOMPARE(dialogs.seen()[0].text, changedNotice);
}

QTEST_MAIN(TestDocumentCommands)
#include "test_document_commands.moc"
