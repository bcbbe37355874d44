/*
 * Lets tests run with private per-user folders, answer modal dialogs, type keys and compare GBK
 * bytes. A modal dialog blocks the code that opens it, so a test sets up the answer first; a 10 ms
 * timer then fires inside the dialog's event loop and works on its widgets. One-off answers report
 * through a shared record, while a script keeps a timer of its own and hands file dialogs to the
 * one-off kind.
 */
#include "test_support.h"

#include "text/gbk_codec.h"
#include "text/line_separator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QStringList>
#include <QTimer>

namespace testing {

IsolatedHome::IsolatedHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldState(qgetenv("XDG_STATE_HOME")) {
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", configPath().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
    // Unlike the other two, this folder is only named, so the code that writes there has to create
    // it.
    qputenv("XDG_STATE_HOME", statePath().toLocal8Bit());
}

IsolatedHome::~IsolatedHome() {
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_STATE_HOME", m_oldState);
}

std::shared_ptr<DialogRecord> whenModalDialog(std::function<void(QWidget*)> act, int timeoutMs) {
    auto record = std::make_shared<DialogRecord>();
    auto* timer = new QTimer(qApp);
    auto started = std::make_shared<qint64>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        *started += 10;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            // Counts ticks, not clock time: with 5000 the timer gives up at tick 501, when the sum
            // reaches 5010. The record then still says shown is false.
            if (*started > timeoutMs)
                timer->deleteLater();
            return;
        }
        // deleteLater waits for an event loop; stopping now keeps act from running again on a
        // dialog that opens before then.
        timer->stop();
        timer->deleteLater();
        record->shown = true;
        record->title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            record->text = box->text();
        act(modal);
    });
    timer->start();
    return record;
}

std::shared_ptr<DialogRecord> answerMessageBox(const QString& buttonText) {
    return whenModalDialog([buttonText](QWidget* dialog) {
        const auto buttons = dialog->findChildren<QAbstractButton*>();
        for (QAbstractButton* button : buttons) {
            if (button->text().startsWith(buttonText)) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        qWarning("no button %s in the message box", qPrintable(buttonText));
        dialog->close();
    });
}

std::shared_ptr<DialogRecord> answerFileDialog(const QString& path) {
    return whenModalDialog([path](QWidget* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        if (!fileDialog) {
            qWarning("expected a file dialog");
            dialog->close();
            return;
        }
        if (path.isEmpty()) {
            fileDialog->reject();
            return;
        }
        QFileInfo info(path);
        // The path goes in as two parts: /tmp/a/b.txt sets the folder /tmp/a and types b.txt.
        fileDialog->setDirectory(info.absolutePath());
        auto* nameBox = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameBox) {
            nameBox->setText(info.fileName());
            QTest::keyClick(nameBox, Qt::Key_Return);
        } else {
            fileDialog->selectFile(path);
            QMetaObject::invokeMethod(fileDialog, "accept");
        }
    });
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Before :: the compiler looks for namespaces and types only, so gbk::encode reaches the codec
// although this function is also called gbk.
QByteArray gbk(const char* utf8) { return gbk::encode(QString::fromUtf8(utf8)); }

void typeKeys(QWidget* widget, const QString& keys) {
    for (QChar key : keys) {
        if (key == u'\n')
            QTest::keyClick(widget, Qt::Key_Return);
        else if (key == u'\b')
            QTest::keyClick(widget, Qt::Key_Backspace);
        else if (key == u'\x7f')
            QTest::keyClick(widget, Qt::Key_Delete);
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(key),
                                Qt::NoModifier);
    }
}

// Each line is encoded alone so that lineEnding goes in as raw bytes. Splitting keeps empty parts:
// "a\n" gives "a" and "", hence a final line ending.
QByteArray encodeTyped(const QString& text, QByteArrayView lineEnding) {
    QString lines = text;
    lines.replace(QChar(lineSeparator), u'\n');
    QByteArray out;
    const QStringList parts = lines.split(u'\n');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += lineEnding;
        out += gbk::encode(parts[i]);
    }
    return out;
}

} // namespace testing

namespace testing {

DialogScript::DialogScript(std::vector<Step> steps)
    : m_steps(std::move(steps)), m_timer(std::make_unique<QTimer>()) {
    m_timer->setInterval(10);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { poll(); });
    m_timer->start();
}

// Defined here, where QTimer is a complete type, as the unique_ptr needs to delete it.
DialogScript::~DialogScript() = default;

void DialogScript::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog already answered may still be on screen until its event loop returns.
    if (!modal || !modal->isVisible() || modal == m_lastDialog)
        return;
    // A QPointer turns null when the dialog is destroyed, so a new one at the same address is not
    // taken for it.
    m_lastDialog = modal;
    // A dialog of the wrong kind adds nothing to m_seen and so leaves its step for the next one.
    // With two steps used up, a third dialog has index 2 and is beyond the list.
    const size_t index = m_seen.size();
    auto* box = qobject_cast<QMessageBox*>(modal);
    auto* fileDialog = qobject_cast<QFileDialog*>(modal);
    if (index >= m_steps.size() || (m_steps[index].fileDialog ? !fileDialog : !box)) {
        ++m_unexpected;
        modal->close();
        return;
    }
    m_seen.push_back({true, modal->windowTitle(), box ? box->text() : QString()});
    const Step& step = m_steps[index];
    if (step.fileDialog) {
        // Starts a second timer that finds this same dialog on a later tick; m_lastDialog keeps
        // poll from touching it meanwhile.
        answerFileDialog(step.value);
        return;
    }
    const auto buttons = box->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        if (button->text().startsWith(step.value)) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    // The step is already used up here, so this box is in m_seen and counted as unexpected too.
    ++m_unexpected;
    box->close();
}

} // namespace testing
