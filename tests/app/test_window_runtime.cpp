/*
 * Drives message boxes, file dialogs, form windows and menu routing through a running program and
 * checks what each reports back. A fresh session in its own home directory surrounds each test, so
 * dialog settings and open windows don't carry over. Modal calls block until they are answered, so
 * a test first arms a helper that will answer or inspect the dialog, then makes the call, then
 * compares what was recorded. The menu test builds a separate runtime of its own, because it needs
 * a small menu tree with known handlers.
 */
#include "app/dialogs.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "test_support.h"
#include "shell/main_window_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The handler receives nothing but the Program, so the count lives outside it. A test sets it to 0
// before clicking.
int clicks = 0;
void countClick(Program&) { ++clicks; }

// The form is built once and each call returns the same object, which lets a test load the
// identical form twice. The radio button is listed before the group box that it names as its
// parent, so loading must cope with a child that comes ahead of its parent. The push button starts
// disabled to give the enabling calls something to change.
const WindowForm& sampleForm() {
    static const WindowForm form{
        .name = "SampleWindow",
        .caption = " 样例",
        .outerWidth = 231,
        .outerHeight = 72,
        .parent = WindowParent::MainWindow,
        .controls =
            {
                {.name = "编辑框1", .kind = ControlKind::LineEdit, .geometry = {5, 5, 80, 20}},
                {.name = "单选框1",
                 .kind = ControlKind::RadioButton,
                 .geometry = {10, 21, 48, 16},
                 .caption = "向上",
                 .parent = "分组框1"},
                {.name = "分组框1",
                 .kind = ControlKind::GroupBox,
                 .geometry = {100, 0, 120, 48},
                 .caption = "查找方向"},
                {.name = "按钮1",
                 .kind = ControlKind::PushButton,
                 .geometry = {5, 40, 50, 20},
                 .caption = "关闭",
                 .enabled = false},
            },
        .events = {{"按钮1", ControlEvent::Clicked, countClick}},
    };
    return form;
}

} // namespace

class TestWindowRuntime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void messageBoxReturnsTheRuntimeCodes_data();
    void messageBoxReturnsTheRuntimeCodes();
    void messageBoxShowsTextAsWritten_data();
    void messageBoxShowsTextAsWritten();
    void fileDialogAddsTheDefaultExtensionAndKeepsItsSettings();
    void openDialogTakesNamesAsTyped();
    void starDotStarListsEveryFile();
    void loadedWindowFollowsItsForm();
    void routedMenuItemRunsTheOtherHandlerAndReportsItself();

private:
    std::unique_ptr<testing::IsolatedHome> m_home;
    std::unique_ptr<ProgramSession> m_session;
};

// The home must exist before the session starts, so that start() already runs inside it.
void TestWindowRuntime::init() {
    m_home = std::make_unique<testing::IsolatedHome>();
    m_session = std::make_unique<ProgramSession>();
    m_session->start();
}

// Reverse order of init(): the session goes first, while its home is still there.
void TestWindowRuntime::cleanup() {
    m_session.reset();
    m_home.reset();
}

// Yes and No appear under both question styles, so a code that depended on which buttons are
// present, instead of on the one pressed, would fail a row.
void TestWindowRuntime::messageBoxReturnsTheRuntimeCodes_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::newRow("yes") << WindowRuntime::QuestionYesNoCancel << "是" << WindowRuntime::Yes;
    QTest::newRow("no") << WindowRuntime::QuestionYesNoCancel << "否" << WindowRuntime::No;
    QTest::newRow("cancel") << WindowRuntime::QuestionYesNoCancel << "取消"
                            << WindowRuntime::Cancel;
    QTest::newRow("error ok") << WindowRuntime::ErrorOk << "确定" << WindowRuntime::Ok;
    QTest::newRow("yes of yes/no") << WindowRuntime::QuestionYesNo << "是" << WindowRuntime::Yes;
    QTest::newRow("no of yes/no") << WindowRuntime::QuestionYesNo << "否" << WindowRuntime::No;
    QTest::newRow("information ok") << WindowRuntime::InformationOk << "确定" << WindowRuntime::Ok;
}

void TestWindowRuntime::messageBoxReturnsTheRuntimeCodes() {
    QFETCH(int, flags);
    QFETCH(QString, button);
    QFETCH(int, code);
    // Armed before the call below, which doesn't return until a button is pressed. The record is
    // filled in while the box is open and read afterwards.
    auto seen = testing::answerMessageBox(button);
    QCOMPARE(m_session->runtime().messageBox(QStringLiteral("文件已经被修改，是否保存？"), flags,
                                             QStringLiteral("询问")),
             code);
    QVERIFY(seen->shown);
    QCOMPARE(seen->title, QStringLiteral("询问"));
    QCOMPARE(seen->text, QStringLiteral("文件已经被修改，是否保存？"));
}

// Runs the same dialog component twice. The first answer has no extension, so 笔记 must come back as
// 笔记.txt with result 1. The second run must return 0 and leave the title and the file name of the
// first run untouched.
void TestWindowRuntime::fileDialogAddsTheDefaultExtensionAndKeepsItsSettings() {
    QTemporaryDir dir;
    FileDialogComponent& dialog = m_session->runtime().fileDialog();
    dialog.kind = FileDialogComponent::Save;
    dialog.title = QStringLiteral("请输入欲保存到的文本文件名：");
    auto seen = testing::answerFileDialog(dir.filePath(QStringLiteral("笔记")));
    QCOMPARE(dialog.show(m_session->mainWindow()), 1);
    QCOMPARE(seen->title, QStringLiteral("请输入欲保存到的文本文件名："));
    QCOMPARE(dialog.fileName, dir.filePath(QStringLiteral("笔记.txt")));

    testing::answerFileDialog(QString());
    QCOMPARE(dialog.show(m_session->mainWindow()), 0);
    QCOMPARE(dialog.title, QStringLiteral("请输入欲保存到的文本文件名："));
    QCOMPARE(dialog.fileName, dir.filePath(QStringLiteral("笔记.txt")));
}

// Each row holds markup that a label detecting rich text by itself would render, hiding the tags
// or decoding the entity.
void TestWindowRuntime::messageBoxShowsTextAsWritten_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("bold tags") << "找不到“<b>bold</b>”";
    QTest::newRow("link") << "<a href=\"https://example.org\">点我</a>";
    QTest::newRow("entity and line break") << "a &amp; b<br>c";
}

void TestWindowRuntime::messageBoxShowsTextAsWritten() {
    QFETCH(QString, text);
    // Starts as the wrong value on purpose: if the label is not found, the comparison with
    // PlainText fails instead of passing unnoticed.
    Qt::TextFormat format = Qt::RichText;
    QString shown;
    testing::whenModalDialog([&](QWidget* box) {
        // The object name is the one Qt itself gives to the text label inside a QMessageBox.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            format = label->textFormat();
            shown = label->text();
        }
        // Without this the messageBox() call below would never return. That call also keeps the
        // captured locals alive while this runs.
        box->close();
    });
    m_session->runtime().messageBox(text, WindowRuntime::ErrorOk, QStringLiteral("错误"));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown, text);
}

// Counterpart of the save case: when opening, an existing file without an extension must be taken
// under its own name, with no .txt added.
void TestWindowRuntime::openDialogTakesNamesAsTyped() {
    QTemporaryDir dir;
    const QString noExtension = testing::writeFile(dir.filePath(QStringLiteral("README")), "r");
    FileDialogComponent& dialog = m_session->runtime().fileDialog();
    dialog.kind = FileDialogComponent::Open;
    dialog.title = QStringLiteral("打开");
    testing::DialogScript dialogs({testing::DialogScript::file(noExtension)});
    QCOMPARE(dialog.show(m_session->mainWindow()), 1);
    QCOMPARE(dialogs.unexpected(), 0); // no "file not found" for README.txt
    QCOMPARE(dialog.fileName, noExtension);
}

void TestWindowRuntime::starDotStarListsEveryFile() {
    QTemporaryDir dir;
    for (const char* name : {"笔记.txt", "Makefile", "歌.mp3"})
        testing::writeFile(dir.filePath(QString::fromUtf8(name)), "x");
    FileDialogComponent& dialog = m_session->runtime().fileDialog();
    dialog.kind = FileDialogComponent::Open;
    // Nothing else tells the dialog about the temporary folder, so this path is what makes it open
    // there.
    dialog.fileName = dir.filePath(QStringLiteral("笔记.txt"));
    QStringList byFilter[2];
    testing::whenModalDialog([&](QWidget* modal) {
        auto* files = modal->findChild<QFileSystemModel*>();
        auto* types = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // Closing early leaves both lists empty, so the comparisons after show() fail rather than
        // the test hanging on an open dialog.
        if (!files || !types) {
            modal->close();
            return;
        }
        // Reads the names from the model behind the dialog's view, as currently filtered. Sorting
        // makes the result independent of the model's own order; by code unit, Makefile comes
        // before 歌.mp3 and that before 笔记.txt.
        auto listed = [&] {
            QStringList names;
            const QModelIndex folder = files->index(dir.path());
            for (int row = 0; row < files->rowCount(folder); ++row)
                names << files->index(row, 0, folder).data().toString();
            names.sort();
            return names;
        };
        (void)QTest::qWaitFor([&] { return listed().size() == 1; }, 3000);
        // QFileSystemModel fills in and filters its rows asynchronously, hence the wait of up to
        // three seconds. Its result is dropped because a timeout shows up as a wrong list in the
        // comparisons at the end.
        byFilter[0] = listed();
        // The user picks 所有文件(*.*) from the list of types.
        types->setFocus();
        // One step down from the text filter, which must be the selected one at first: the listing
        // then grows from one file to three.
        QTest::keyClick(types, Qt::Key_Down);
        (void)QTest::qWaitFor([&] { return listed().size() == 3; }, 3000);
        byFilter[1] = listed();
        modal->close();
    });
    dialog.show(m_session->mainWindow());
    QCOMPARE(byFilter[0], QStringList{QStringLiteral("笔记.txt")});
    QCOMPARE(byFilter[1], (QStringList{QStringLiteral("Makefile"), QStringLiteral("歌.mp3"),
                                       QStringLiteral("笔记.txt")}));
}

void TestWindowRuntime::loadedWindowFollowsItsForm() {
    WindowRuntime& runtime = m_session->runtime();
    QWidget* window = runtime.loadWindow(sampleForm());
    QCOMPARE(window->windowTitle(), QStringLiteral(" 样例"));
    // The form gives the outer size, so the frame is included in the comparison, not just the
    // client area.
    QCOMPARE(window->frameGeometry().size(), QSize(231, 72));
    QCOMPARE(window->parentWidget(), m_session->mainWindow());
    auto* radio = window->findChild<QRadioButton*>(QStringLiteral("单选框1"));
    QCOMPARE(radio->parentWidget(), window->findChild<QGroupBox*>(QStringLiteral("分组框1")));
    // Geometry is relative to the parent widget, so these are the form's numbers unchanged,
    // counted from the group box and not from the window.
    QCOMPARE(radio->geometry(), QRect(10, 21, 48, 16));
    QVERIFY(!runtime.isControlEnabled("SampleWindow", "按钮1"));

    // Loading it again brings the open window forward instead of opening a second one.
    QCOMPARE(runtime.loadWindow(sampleForm()), window);

    // A disabled button ignores mouse clicks, so it has to be enabled before the click can reach
    // the handler.
    runtime.setControlEnabled("SampleWindow", "按钮1", true);
    clicks = 0;
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("编辑框1")), "abc");
    QCOMPARE(runtime.controlText("SampleWindow", "编辑框1"), QStringLiteral("abc"));

    runtime.destroyWindow("SampleWindow");
    QVERIFY(!runtime.window("SampleWindow"));
}

void TestWindowRuntime::routedMenuItemRunsTheOtherHandlerAndReportsItself() {
    // These are static because the handler below captures nothing and can reach only variables
    // that outlive the call.
    static QList<int> fired;
    static WindowRuntime* current = nullptr;
    // Records which entry the runtime says was fired, not which entry owns the handler; that
    // difference is what the routing check relies on.
    Handler record = [](Program&) { fired << current->entryOf(current->firedMenuItem()); };
    const std::vector<MenuEntry> tree{
        {"文件(&F)", 0, 0, 0, nullptr},
        {"1", 1, 0, 0, record},
        {"2", 1, 0, 0, nullptr},
    };
    // The runtime comes first because the program is built from it and its editor; bind() then
    // gives the runtime the Program that handlers are called with. Both must be in place before an
    // item is triggered.
    WindowRuntime runtime(mainWindowForm(), tree);
    Program program{ProgramState{}, runtime, runtime.editor()};
    runtime.bind(&program);
    current = &runtime;
    fired.clear();

    runtime.triggerMenuItem(3); // no handler yet
    // Entries are numbered from 1, so 3 is the item without a handler and 2 the one that records.
    // After this, triggering 3 runs the handler of 2 yet still reports 3. The first trigger adds
    // nothing, and the next two give the list 3, 2.
    runtime.routeMenuItem(3, 2);
    runtime.triggerMenuItem(3);
    runtime.triggerMenuItem(2);
    QCOMPARE(fired, (QList<int>{3, 2}));
    // The fired item is set only while a handler runs, so it must be null again once the triggers
    // have returned.
    QCOMPARE(runtime.firedMenuItem(), nullptr);
}

QTEST_MAIN(TestWindowRuntime)
#include "test_window_runtime.moc"
