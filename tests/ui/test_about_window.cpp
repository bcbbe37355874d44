/*
 * Drives a started program session through its menu items, then inspects the windows that appear
 * by looking them up by name in the session's WindowRuntime. The checks cover the About window's
 * layout, link and picture, the ways to close it, the usage window's text, and the program icon at
 * several sizes. A fresh home and session are built before each test function and each data row,
 * so an open window or typed text does not carry over. Closing and destroying are checked with
 * retrying macros, because a window may go away only once the event loop has run.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "shell/extra_keys.h"
#include "shell/menu_tree.h"
#include "shell/startup.h"
#include "test_support.h"
#include "ui/about_window.h"
#include "ui/icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWindow>

namespace {

const QString aboutWindow = QStringLiteral("AboutWindow");

// Stops at the first pixel with alpha 255. A null pixmap converts to an image of zero width and
// height, so the loops never run and the result is false: a picture that failed to load counts as
// empty.
bool hasOpaquePixels(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255)
                return true;
        }
    }
    return false;
}

// Every control of the About window as the user sees it: kind, place in the window, text.
QStringList describeAboutWindow(WindowRuntime& runtime) {
    QStringList lines;
    QWidget* window = runtime.window(aboutWindow);
    const QList<QWidget*> controls = window->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        // Unnamed children have no name to report or to pass to controlText, so they stay out of
        // the list.
        if (control->objectName().isEmpty())
            continue;
        // Mapping to the window makes positions comparable across parents: a label inside the
        // group box would otherwise report its place relative to the box.
        const QRect place(control->mapTo(window, QPoint()), control->size());
        // The control's text is filled in last, so a percent sign followed by a digit in it cannot
        // be taken for a placeholder by a later arg call.
        lines << QStringLiteral("%1 %2 %3,%4,%5,%6 %7")
                     .arg(control->objectName(),
                          QString::fromLatin1(control->metaObject()->className()))
                     .arg(place.x())
                     .arg(place.y())
                     .arg(place.width())
                     .arg(place.height())
                     .arg(runtime.controlText(aboutWindow, control->objectName()));
    }
    // Sorting makes two descriptions comparable whatever order the children are listed in.
    lines.sort();
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test, except init and cleanup, which wrap every run, and the
// slots ending in _data, which supply the rows for the slot of the same name.
class TestAboutWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void showsNameVersionIconAndHomePage();
    void helpAndTrayItemsOpenTheSameWindow();
    void okAndCloseButtonCloseIt_data();
    void okAndCloseButtonCloseIt();
    void usageWindowListsTheMenusWithTheirShortcuts();
    void iconRendersAtEachSize_data();
    void iconRendersAtEachSize();

private:
    std::unique_ptr<testing::IsolatedHome> m_home;
    // Declared after m_home, so implicit destruction also ends the session before its home.
    std::unique_ptr<ProgramSession> m_session;
};

void TestAboutWindow::init() {
    m_home = std::make_unique<testing::IsolatedHome>();
    m_session = std::make_unique<ProgramSession>();
    m_session->start();
}

// Reverse order of init: the session was started with the home in place and has to end while it
// still exists.
void TestAboutWindow::cleanup() {
    m_session.reset();
    m_home.reset();
}

void TestAboutWindow::showsNameVersionIconAndHomePage() {
    WindowRuntime& runtime = m_session->runtime();
    runtime.triggerMenuItem(MenuRow::About);
    QWidget* window = runtime.window(aboutWindow);
    QVERIFY(window);
    // The window handle compared below exists only once the native window has been created, so the
    // test waits for it to be shown.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("关于栖简记事本 V3.0"));
    QCOMPARE(window->frameGeometry().size(), QSize(222, 126));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QCOMPARE(window->parentWidget(), m_session->mainWindow());
    // A dialog to the window manager, transient for the main window, so it stays above it.
    QCOMPARE(window->windowType(), Qt::Dialog);
    QCOMPARE(window->windowHandle()->transientParent(), m_session->mainWindow()->windowHandle());
    QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(
        !(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    QCOMPARE(runtime.controlText(aboutWindow, QStringLiteral("标签1")),
             QStringLiteral("栖简记事本"));
    QCOMPARE(runtime.controlText(aboutWindow, QStringLiteral("标签2")),
             QStringLiteral("版本：V3.0 "));
    QCOMPARE(runtime.controlText(aboutWindow, QStringLiteral("按钮1")), QStringLiteral("确定"));
    QCOMPARE(runtime.controlText(aboutWindow, QStringLiteral("分组框1")), QString());

    // The two labels inside the group box sit where the form puts them in the window.
    auto* box = qobject_cast<QGroupBox*>(runtime.control(aboutWindow, QStringLiteral("分组框1")));
    QVERIFY(box);
    for (const auto& [name, place] :
         {std::pair{"标签3", QPoint(54, 61)}, {"标签2", QPoint(55, 42)}}) {
        QWidget* label = runtime.control(aboutWindow, QString::fromUtf8(name));
        QCOMPARE(label->parentWidget(), box);
        QCOMPARE(label->mapTo(window, QPoint()), place);
        // Asks whether the label would show along with the window, so a label hidden by itself or
        // through its box fails.
        QVERIFY(label->isVisibleTo(window));
    }

    auto* link = qobject_cast<QLabel*>(runtime.control(aboutWindow, QStringLiteral("超级链接框1")));
    QVERIFY(link);
    QVERIFY(link->openExternalLinks());
    // Run from the build folder, the link opens the project's README, which exists.
    const QUrl address(aboutLinkAddress());
    // toLocalFile is empty for an address that is not a file URL, so this also requires a local
    // file.
    QVERIFY2(QFileInfo::exists(address.toLocalFile()), qPrintable(address.toString()));
    QVERIFY(address.toLocalFile().endsWith(QStringLiteral("/README.md")));
    QVERIFY(link->text().contains(QStringLiteral("href=\"%1\"").arg(address.toString())));
    QVERIFY(link->text().contains(QStringLiteral("项目主页")));

    auto* picture = qobject_cast<QLabel*>(runtime.control(aboutWindow, QStringLiteral("图片框1")));
    QVERIFY(picture);
    QCOMPARE(picture->size(), QSize(24, 24));
    QCOMPARE(picture->pixmap().size(), QSize(24, 24));
    QVERIFY(hasOpaquePixels(picture->pixmap()));
}

void TestAboutWindow::helpAndTrayItemsOpenTheSameWindow() {
    WindowRuntime& runtime = m_session->runtime();
    runtime.triggerMenuItem(MenuRow::About);
    QVERIFY(runtime.window(aboutWindow));
    const QStringList fromHelp = describeAboutWindow(runtime);
    // Three labels, the button, the group box, the link and the picture make 7. Without the count,
    // two empty descriptions would compare equal below.
    QCOMPARE(fromHelp.size(), 7);
    runtime.destroyWindow(aboutWindow);
    // Waits until the main window has no child of this name, so the second description comes from
    // a newly created window.
    QTRY_VERIFY(!m_session->mainWindow()->findChild<QWidget*>(aboutWindow));

    runtime.triggerMenuItem(MenuRow::TrayAbout);
    QVERIFY(runtime.window(aboutWindow));
    QCOMPARE(describeAboutWindow(runtime), fromHelp);
}

void TestAboutWindow::okAndCloseButtonCloseIt_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("确定") << "click";
    QTest::newRow("the window's close button") << "close";
    QTest::newRow("Enter on 确定, the default button") << "enter";
    QTest::newRow("Esc") << "escape";
}

void TestAboutWindow::okAndCloseButtonCloseIt() {
    QFETCH(QString, how);
    WindowRuntime& runtime = m_session->runtime();
    EditorControl& editor = m_session->editor();
    // Unsaved text gives the test something to lose: closing the About window must leave both the
    // text and its modified state alone.
    editor.insertText(testing::gbk("正文"));
    // Read after the insertion, so it is the caption of the modified document that must survive.
    const QString caption = runtime.caption();

    runtime.triggerMenuItem(MenuRow::About);
    // QPointer turns null when the widget is deleted, so the later check proves destruction and
    // not mere hiding.
    QPointer<QWidget> window = runtime.window(aboutWindow);
    QVERIFY(window);
    // Keyboard focus is settled only in an active window, and the focus check and key presses
    // below depend on it.
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto* ok = qobject_cast<QPushButton*>(runtime.control(aboutWindow, QStringLiteral("按钮1")));
    QVERIFY(ok->isDefault());
    QCOMPARE(QApplication::focusWidget(), ok);
    // Keys go to the focused button, as they would from a real keyboard. The row "enter" sends
    // Return; "escape" matches none of the names compared and falls through to Escape.
    if (how == QStringLiteral("click"))
        QTest::mouseClick(ok, Qt::LeftButton);
    else if (how == QStringLiteral("close"))
        window->close();
    else
        QTest::keyClick(QApplication::focusWidget(),
                        how == QStringLiteral("enter") ? Qt::Key_Return : Qt::Key_Escape);
    QTRY_VERIFY(!window);
    QVERIFY(!runtime.window(aboutWindow));
    QVERIFY(m_session->mainWindow()->isVisible());
    QCOMPARE(editor.text(), testing::gbk("正文"));
    QVERIFY(editor.isModified());
    QCOMPARE(runtime.caption(), caption);
}

void TestAboutWindow::usageWindowListsTheMenusWithTheirShortcuts() {
    WindowRuntime& runtime = m_session->runtime();
    runtime.triggerMenuItem(MenuRow::Usage);
    const QString usageWindow = QStringLiteral("UsageWindow");
    QWidget* window = runtime.window(usageWindow);
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("使用说明"));
    const QString text = runtime.controlText(usageWindow, QStringLiteral("标签1"));
    // Compares the label with text generated from the same menu tree and keys; the literal checks
    // that follow catch a mistake in the generator itself, which this comparison would miss.
    QCOMPARE(text, usageText(menuTree(), extraKeys()));
    // A command and its shortcut are kept together on one line.
    for (const char* expected : {"新建\u00a0Ctrl+N", "查找下一个\u00a0F3", "使用说明\u00a0F1",
                                 "另存为、", "计算器", "播放音乐", "托盘图标"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
    // The shortcut is formatted in native form because its spelling differs between platforms.
    QVERIFY(text.contains(QStringLiteral("删除\u00a0") +
                          shortcutForCode(76).toString(QKeySequence::NativeText)));
    // The recent-file items and the hidden tray title are no commands of their own.
    QVERIFY(!text.contains(QStringLiteral("、1、")));
    QVERIFY(!text.contains(QStringLiteral("托盘菜单")));
    // Nothing is cut off: the whole text fits in its label.
    auto* label = qobject_cast<QLabel*>(runtime.control(usageWindow, QStringLiteral("标签1")));
    // heightForWidth gives the height the wrapped text needs at the label's current width.
    QVERIFY(label->heightForWidth(label->width()) <= label->height());

    QTest::mouseClick(runtime.control(usageWindow, QStringLiteral("按钮1")), Qt::LeftButton);
    QTRY_VERIFY(!runtime.window(usageWindow));
}

void TestAboutWindow::iconRendersAtEachSize_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("16: tray") << 16;
    QTest::newRow("32: windows") << 32;
    QTest::newRow("48: About picture") << 48;
}

void TestAboutWindow::iconRendersAtEachSize() {
    QFETCH(int, size);
    const QPixmap pixmap = programPixmap(size);
    QCOMPARE(pixmap.size(), QSize(size, size));
    QVERIFY(hasOpaquePixels(pixmap));
    // A drawing, not a filled square: the corner is see-through.
    QCOMPARE(qAlpha(pixmap.toImage().pixel(0, 0)), 0);
    // availableSizes lists the sizes the icon really holds, so a size obtained only by scaling
    // another one would not pass.
    QVERIFY(programIcon().availableSizes().contains(QSize(size, size)));
    QVERIFY(m_session->mainWindow()->windowIcon().availableSizes().contains(QSize(size, size)));
}

// Supplies a main function that creates the QApplication these widgets need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAboutWindow)
#include "test_about_window.moc"
