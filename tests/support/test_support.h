#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QWidget;

namespace testing {

// Points the settings store and the other per-user folders at a fresh temporary folder for
// as long as it lives.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    QString path() const { return m_dir.path(); }
    QString configPath() const { return m_dir.filePath(QStringLiteral("config")); }
    // Where the journals of unsaved edits go (qijian-notepad under it).
    QString statePath() const { return m_dir.filePath(QStringLiteral("state")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    QByteArray m_oldData;
    QByteArray m_oldState;
};

// What a modal dialog showed before it was answered.
struct DialogRecord {
    bool shown = false;
    QString title;
    QString text;
};

// Answers the next modal dialog the code under test opens, by acting on its real widgets:
// `act` receives the dialog once it is the active modal widget. Returns what it saw.
std::shared_ptr<DialogRecord> whenModalDialog(std::function<void(QWidget*)> act,
                                              int timeoutMs = 5000);

// Clicks the message box button whose text starts with `buttonText` ("是", "否", "取消",
// "确定").
std::shared_ptr<DialogRecord> answerMessageBox(const QString& buttonText);

// Types `path` into the file dialog's name box and accepts it; an empty path cancels.
std::shared_ptr<DialogRecord> answerFileDialog(const QString& path);

// Writes bytes to a file, creating folders; returns its path.
QString writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Qt's literal of a GBK text written in this UTF-8 source.
QByteArray gbk(const char* utf8);

// Types keys into a widget as the user does: '\n' is Enter, '\b' Backspace, '\x7f' Delete,
// every other character a key that gives it.
void typeKeys(QWidget* widget, const QString& keys);
// The GBK bytes of typed text, each line break (or U+2028) as lineEnding.
QByteArray encodeTyped(const QString& text, QByteArrayView lineEnding);

} // namespace testing

#include <QPointer>

#include <vector>

class QTimer;

namespace testing {

// Answers, one after another, the modal dialogs that the code under test opens while it
// lives: a message box by the button whose text starts with the given text, a file dialog
// with a path ("" cancels). A dialog beyond the list is closed and counted as unexpected, so a
// test that expects no further question cannot hang on one.
class DialogScript {
public:
    struct Step {
        bool fileDialog = false;
        QString value;
    };
    static Step button(const QString& text) { return {false, text}; }
    static Step file(const QString& path) { return {true, path}; }

    explicit DialogScript(std::vector<Step> steps = {});
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Title and text of every dialog answered from the list, in order.
    const std::vector<DialogRecord>& seen() const { return m_seen; }
    int unexpected() const { return m_unexpected; }

private:
    void poll();

    std::vector<Step> m_steps;
    std::vector<DialogRecord> m_seen;
    int m_unexpected = 0;
    QPointer<QWidget> m_lastDialog;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace testing
