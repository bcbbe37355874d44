/*
 * Runs a live editor session through six ways of pasting or dropping and checks the document's
 * bytes afterwards. QTest calls init() before each data row and cleanup() after it, so each row
 * starts with a fresh session holding "before after". The data function names a way and a kind of
 * empty clipboard, and the test body picks the input to send by comparing that name. The last test
 * pastes real text, so an editor that ignored every paste could not pass.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "shell/startup.h"
#include "test_support.h"
#include "ui/menu_rows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

// A clipboard that no program owns (normal after login, or once the program copied from has
// closed) hands over no data or data without any format; every way of pasting must then
// insert nothing, and must not reach Qt's own insertion, which crashes on it.
class TestEditorWidget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void emptyClipboardPastesNothing_data();
    void emptyClipboardPastesNothing();
    void textStillPastes();

private:
    // Declared before m_session because members are destroyed in reverse order: the session goes
    // before the home it ran in, as in cleanup().
    std::unique_ptr<testing::IsolatedHome> m_home;
    std::unique_ptr<ProgramSession> m_session;
};

void TestEditorWidget::init() {
    m_home = std::make_unique<testing::IsolatedHome>();
    m_session = std::make_unique<ProgramSession>();
    m_session->start();
    m_session->editor().loadText("before after");
    // Six letters and a space put position 7 just before "after", so anything inserted shows up in
    // the middle of the text.
    m_session->editor().setSelectionStart(7);
    m_session->editor().setFocus();
}

void TestEditorWidget::cleanup() {
    QApplication::clipboard()->clear();
    m_session.reset();
    m_home.reset();
}

void TestEditorWidget::emptyClipboardPastesNothing_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("noData"); // no data at all, else data without any format
    for (const bool noData : {false, true}) {
        const char* what = noData ? "no data" : "data without text";
        // Two clipboard states times six ways give twelve rows. A way added here needs a branch
        // with exactly the same spelling in the test, since a name that matches none sends no
        // input.
        for (const char* way :
             {"Ctrl+V", "Shift+Insert", "menu 粘贴", "context menu", "middle click", "drop"})
            QTest::addRow("%s, %s", way, what) << QString::fromUtf8(way) << noData;
    }
}

void TestEditorWidget::emptyClipboardPastesNothing() {
    QFETCH(QString, way);
    QFETCH(bool, noData);
    // On X11 a middle click pastes from Selection while the keys use Clipboard, so both are
    // emptied. The clipboard takes ownership of the QMimeData, hence a new object for each mode.
    for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        if (noData)
            QApplication::clipboard()->clear(mode);
        else
            QApplication::clipboard()->setMimeData(new QMimeData, mode);
    }
    QPlainTextEdit* widget = m_session->runtime().editorWidget();
    const QPoint inside = widget->viewport()->rect().center();

    if (way == QStringLiteral("Ctrl+V")) {
        QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
    } else if (way == QStringLiteral("Shift+Insert")) {
        QTest::keyClick(widget, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (way == QStringLiteral("menu 粘贴")) {
        m_session->runtime().triggerMenuItem(MenuRow::Paste);
    } else if (way == QStringLiteral("context menu")) {
        // The caller owns the menu that Qt builds here.
        std::unique_ptr<QMenu> menu(widget->createStandardContextMenu(inside));
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QStringLiteral("edit-paste")) {
                QVERIFY2(!action->isEnabled(), "粘贴 is offered with nothing to paste");
                action->trigger();
            }
        }
    } else if (way == QStringLiteral("middle click")) {
        QTest::mouseClick(widget->viewport(), Qt::MiddleButton, {}, inside);
    } else if (way == QStringLiteral("drop")) {
        QMimeData nothing;
        // A drop follows a drag enter, as in a real drag. Both events only point to the data,
        // which therefore has to outlive them.
        QDragEnterEvent enter(inside, Qt::CopyAction, &nothing, Qt::LeftButton, {});
        QApplication::sendEvent(widget->viewport(), &enter);
        QDropEvent drop(QPointF(inside), Qt::CopyAction, &nothing, Qt::LeftButton, {});
        QApplication::sendEvent(widget->viewport(), &drop);
    }
    QCOMPARE(m_session->editor().text(), QByteArray("before after"));
    QVERIFY(!m_session->editor().isModified());
}

void TestEditorWidget::textStillPastes() {
    QApplication::clipboard()->setText(QStringLiteral("粘"));
    QTest::keyClick(m_session->runtime().editorWidget(), Qt::Key_V, Qt::ControlModifier);
    // The expected text is compared as GBK bytes, in which 粘 takes two.
    QCOMPARE(m_session->editor().text(), testing::gbk("before 粘after"));
    m_session->runtime().triggerMenuItem(MenuRow::Paste);
    QCOMPARE(m_session->editor().text(), testing::gbk("before 粘粘after"));
    QVERIFY(m_session->editor().isModified());
}

QTEST_MAIN(TestEditorWidget)
#include "test_editor_widget.moc"
