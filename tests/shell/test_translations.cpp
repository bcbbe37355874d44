/*
 * Opens the program's file dialog in a live session and checks the language of its buttons, first
 * with no Qt catalogue loaded and then with the installed ones. Both tests load catalogues before
 * they start the session, then read the buttons through one shared helper. The caption must be the
 * same in both.
 */
#include "app/window_runtime.h"
#include "shell/menu_tree.h"
#include "shell/startup.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTest>

namespace {

// Opens File > 打开 and reads the texts of the file dialog's push buttons, then cancels it.
QStringList openDialogButtons(ProgramSession& session) {
    QStringList texts;
    // Set up before the menu item is triggered, because the callback has to run from the dialog's
    // own event loop while the trigger is still waiting.
    auto seen = testing::whenModalDialog([&texts](QWidget* dialog) {
        const auto buttons = dialog->findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            // findChildren returns hidden buttons too, and their texts are not on screen.
            if (button->isVisible())
                texts << button->text();
        }
        qobject_cast<QDialog*>(dialog)->reject();
    });
    session.runtime().triggerMenuItem(MenuRow::Open);
    return seen->shown ? texts : QStringList{QStringLiteral("no dialog")};
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In this order: the second installs the catalogues for good.
    void missingCataloguesLeaveQtsTextsInEnglish();
    void qtsOwnDialogsSpeakChinese();
};

void TestTranslations::missingCataloguesLeaveQtsTextsInEnglish() {
    testing::IsolatedHome home;
    // A fresh home holds only empty folders, so no catalogue is found and 0 comes back.
    QCOMPARE(loadQtTranslations(*QCoreApplication::instance(), home.path()), 0);
    ProgramSession session;
    session.start();
    const QStringList buttons = openDialogButtons(session);
    QVERIFY2(buttons.contains(QStringLiteral("&Open")), qPrintable(buttons.join(u',')));
    QVERIFY2(buttons.contains(QStringLiteral("Cancel")), qPrintable(buttons.join(u',')));
    QCOMPARE(session.runtime().caption(), QStringLiteral("栖简记事本 V3.0"));
}

void TestTranslations::qtsOwnDialogsSpeakChinese() {
    testing::IsolatedHome home;
    QVERIFY2(loadQtTranslations(*QCoreApplication::instance(),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath)) >= 1,
             "qtbase_zh_CN.qm is not installed (Debian package qt6-translations-l10n)");
    ProgramSession session;
    session.start();
    const QStringList buttons = openDialogButtons(session);
    QVERIFY2(buttons.contains(QStringLiteral("打开(&O)")), qPrintable(buttons.join(u',')));
    QVERIFY2(buttons.contains(QStringLiteral("取消")), qPrintable(buttons.join(u',')));
    // The program's own texts stay as they are.
    QCOMPARE(session.runtime().caption(), QStringLiteral("栖简记事本 V3.0"));
    // Qt's button reads 打开(&O); the menu's bare 打开 shows that the catalogue did not reach it.
    QCOMPARE(session.runtime().menuItem(MenuRow::Open)->text(), QStringLiteral("打开"));
}

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
