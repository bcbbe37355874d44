#include "document/document_journal.h"

#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "text/byte_store.h"
#include "text/edit_journal.h"
#include "text/text_encoding.h"
#include "text/text_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

// Records are written once the typing pauses this long, and at the latest this long after the
// first one that waits.
constexpr int pauseMs = 300;
constexpr int latestMs = 2000;
constexpr qint64 syncEveryMs = 1000;
// Records that could not be written wait in memory up to this much of bytes copied for them;
// beyond it the journal is given up for the document. Bytes held where they are (the pieces a
// rewrite put into the text) cost nothing while the history holds them too.
constexpr qint64 mostWaiting = qint64(64) << 20;
constexpr qint64 writeAtOnce = qint64(8) << 20;
// An edit that inserts more is held where it is, not copied, and encoded as it is written.
constexpr qint64 holdFrom = qint64(64) << 10;

const char recoverVariable[] = "QIJIAN_RECOVER_JOURNAL";

// Journals this process has dealt with (offered, recovered or left where they are), so that
// none is offered twice.
QSet<QString>& dealtWith() {
    static QSet<QString> paths;
    return paths;
}

// Once a run: each window is a process of its own.
void tellFault(Program& program, bool& told) {
    if (std::exchange(told, true))
        return;
    // Not from within the edit that found it: the message waits for the event loop.
    QTimer::singleShot(0, program.runtime.mainWindow(), [&program] {
        program.runtime.messageBox(
            QStringLiteral("无法保存恢复信息，程序异常退出时未保存的修改将丢失。"),
            WindowRuntime::ErrorOk, QStringLiteral("错误"));
    });
}

// The header of a journal of edits to the file as `known` describes it.
editjournal::Header headerOf(const QString& path, const QString& encoding,
                             const textfile::FileIdentity& known) {
    editjournal::Header header = editjournal::headerFor(path, encoding);
    // The file changed since it was read: the edits apply to no file on disk.
    if (!textfile::sameState(textfile::identify(path), known))
        header.digest.clear();
    return header;
}

class DocumentJournal;
QHash<const Program*, DocumentJournal*>& journals() {
    static QHash<const Program*, DocumentJournal*> all;
    return all;
}

class DocumentJournal : public QObject {
public:
    DocumentJournal(Program& program, QObject* parent) : QObject(parent), m_program(program) {
        journals().insert(&program, this);
        m_pause.setSingleShot(true);
        m_latest.setSingleShot(true);
        m_syncLater.setSingleShot(true);
        connect(&m_pause, &QTimer::timeout, this, [this] { flush(); });
        connect(&m_latest, &QTimer::timeout, this, [this] { flush(); });
        connect(&m_syncLater, &QTimer::timeout, this, [this] { startSync(); });
        // The document may outlive the journal, or go first, as the window is taken down.
        program.editor.document().setEditObserver(
            [journal = QPointer<DocumentJournal>(this)](qint64 offset, qint64 removed,
                                                        const editjournal::HeldBytes& inserted) {
                if (journal)
                    journal->onEdit(offset, removed, inserted);
            });
    }

    ~DocumentJournal() override {
        journals().remove(&m_program);
        if (m_keep) {
            if (m_appender.write())
                m_appender.sync();
            m_appender.close();
        } else {
            m_appender.remove();
        }
    }

    QString path() const { return m_appender.isOpen() ? m_appender.path() : QString(); }

    // The document is as its file (or an empty untitled one), or its changes were given up:
    // no journal.
    void discard() {
        m_pause.stop();
        m_latest.stop();
        m_appender.remove();
        m_givenUp = false;
        m_keep = false;
        m_header.reset();
        m_digesting = false;
        m_flushWhenDigested = false;
        ++m_generation;
    }

    // The window goes: the journal goes too, unless it is kept for the next start.
    void close() {
        if (!m_keep)
            discard();
    }

    // Writes the edits gathered and makes them durable now, and keeps the journal when the
    // window goes, until the user edits again. True when every edit is on disk (or there is
    // none).
    bool keep() {
        if (m_givenUp)
            return false;
        if (!m_appender.isOpen() && !m_appender.hasPending())
            return true;
        if (!m_appender.isOpen() && !m_header && !m_program.state.currentFileName.isEmpty()) {
            // No time to wait for the worker: the program may end any moment now.
            m_header = headerOf(m_program.state.currentFileName,
                                textencoding::name(m_program.editor.encoding()),
                                m_program.state.currentFileIdentity);
            m_digesting = false;
            m_flushWhenDigested = false;
            ++m_generation;
        }
        flush();
        // What a write on the writer's thread has not done yet is done here, and waited for.
        m_keep = m_appender.isOpen() && m_appender.write() && m_appender.sync();
        return m_keep;
    }

    // Goes on writing a journal that was offered back, once the document holds its edits.
    void adopt(editjournal::Found& found) {
        m_keep = false;
        discard();
        if (m_appender.adopt(found.descriptor, found.path, found.contents.wholeLength))
            found.descriptor = -1;
    }

    // A journal anew, whose one edit turns the file as read (baseSize bytes) into the text.
    void restartWith(qint64 baseSize, const QByteArray& text) {
        discard();
        onEdit(0, baseSize, editjournal::HeldBytes(text));
    }

    // While set, the document's changes are not edits of the user's (a recovery).
    bool suspended = false;

private:
    void onEdit(qint64 offset, qint64 removed, const editjournal::HeldBytes& inserted) {
        if (suspended)
            return;
        // The session did not end after all: the journal goes with the window again.
        m_keep = false;
        if (offset == -1) {
            discard();
            return;
        }
        if (m_givenUp)
            return;
        // Big changes are encoded, and their checksums taken, on the writer's thread.
        if (inserted.size() < holdFrom && offset == -2)
            m_appender.add(editjournal::Edit::ofSplices(inserted.toByteArray()));
        else if (inserted.size() < holdFrom)
            m_appender.add({offset, removed, inserted.toByteArray()});
        else if (offset == -2)
            m_appender.addSplices(inserted);
        else
            m_appender.add(offset, removed, inserted);
        // A change of megabytes (a conversion of a big document) goes to the disk at once
        // rather than wait in memory; only records the disk would not take are given up on.
        if (m_appender.pendingBytes() > writeAtOnce)
            flush();
        if (m_appender.pendingCopies() > mostWaiting && m_appender.isOpen()) {
            giveUp();
            return;
        }
        // The file is read for the header's digest from the first edit on, so that the records
        // need not wait for it when they are due, nor a big change's work for the core it takes.
        if (!m_header && !m_appender.isOpen())
            startHeader();
        m_pause.start(pauseMs);
        if (!m_latest.isActive())
            m_latest.start(latestMs);
    }

    // The journal no longer tells the document's edits: it goes, and the user is told once.
    void giveUp() {
        discard();
        m_givenUp = true;
        tellFault(m_program, m_toldFault);
    }

    // The header names the document's file with a digest of its content, which takes reading
    // the file (up to 64 MiB): on a worker thread, the edits waiting in memory meanwhile.
    void startHeader() {
        if (m_digesting)
            return;
        const QString path = m_program.state.currentFileName;
        if (path.isEmpty()) {
            m_header = editjournal::Header();
            return;
        }
        m_digesting = true;
        const QString encoding = textencoding::name(m_program.editor.encoding());
        const textfile::FileIdentity known = m_program.state.currentFileIdentity;
        std::thread([path, encoding, known, generation = m_generation,
                     journal = QPointer<DocumentJournal>(this)] {
            const editjournal::Header header = headerOf(path, encoding, known);
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [journal, generation, header] {
                        if (journal)
                            journal->headerReady(generation, header);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    }

    void headerReady(int generation, const editjournal::Header& header) {
        if (generation != m_generation)
            return; // of a document the window no longer holds
        m_digesting = false;
        m_header = header;
        if (std::exchange(m_flushWhenDigested, false))
            flush();
    }

    // Writes the records waiting on the writer's thread, so that no edit waits for the disk,
    // however big; those that come meanwhile wait for that write to end.
    void flush() {
        m_pause.stop();
        m_latest.stop();
        if (!m_appender.hasPending())
            return;
        if (m_appender.isWriting()) {
            m_flushWhenWritten = true;
            return;
        }
        if (!m_appender.isOpen()) {
            if (!m_header)
                startHeader();
            if (!m_header) {
                m_flushWhenDigested = true; // headerReady() flushes
                return;
            }
            if (!m_appender.create(editjournal::stateFolder(), *m_header)) {
                giveUp();
                return;
            }
        }
        m_flushWhenWritten = false;
        m_appender.startWrite([journal = QPointer<DocumentJournal>(this)] {
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [journal] {
                        if (journal)
                            journal->writeEnded();
                    },
                    Qt::QueuedConnection);
            }
        });
    }

    // The write that flush() started has ended, unless keep() or discard() saw to it already.
    void writeEnded() {
        if (!m_appender.isWriting() || !m_appender.writeEnded())
            return;
        if (!m_appender.finishWrite()) {
            tellFault(m_program, m_toldFault);
            m_latest.start(latestMs); // tried again, the records whole and in order
            return;
        }
        if (m_flushWhenWritten || m_appender.pendingBytes() > writeAtOnce)
            flush();
        else if (m_appender.hasPending() && !m_pause.isActive())
            m_pause.start(pauseMs);
        if (m_syncing->load()) {
            m_syncLater.start(int(syncEveryMs));
        } else if (!m_sinceSync.isValid() || m_sinceSync.elapsed() >= syncEveryMs) {
            startSync();
        } else if (!m_syncLater.isActive()) {
            m_syncLater.start(int(syncEveryMs - m_sinceSync.elapsed()));
        }
    }

    void startSync() {
        if (!m_appender.isOpen())
            return;
        if (m_syncing->exchange(true)) {
            m_syncLater.start(int(syncEveryMs));
            return;
        }
        m_sinceSync.start();
        // A descriptor of its own, so that the journal may be closed meanwhile.
        const int descriptor = ::dup(m_appender.descriptor());
        std::thread([descriptor, syncing = m_syncing] {
            if (descriptor >= 0) {
                ::fdatasync(descriptor);
                ::close(descriptor);
            }
            syncing->store(false);
        }).detach();
    }

    Program& m_program;
    editjournal::Appender m_appender;
    QTimer m_pause;
    QTimer m_latest;
    QTimer m_syncLater;
    QElapsedTimer m_sinceSync;
    std::shared_ptr<std::atomic<bool>> m_syncing = std::make_shared<std::atomic<bool>>(false);
    bool m_givenUp = false;
    bool m_keep = false;
    bool m_flushWhenWritten = false;
    bool m_flushWhenDigested = false;
    bool m_toldFault = false;
    std::optional<editjournal::Header> m_header;
    bool m_digesting = false;
    int m_generation = 0;
};

DocumentJournal* journalOf(const Program& program) {
    return journals().value(&program);
}

std::optional<TextEncoding> encodingNamed(const QString& name) {
    for (const TextEncoding encoding : textencoding::all) {
        if (textencoding::name(encoding) == name)
            return encoding;
    }
    return std::nullopt;
}

// Whether the window holds nothing the user would lose: no file, no text, no edit.
bool untouched(const Program& program) {
    return program.state.currentFileName.isEmpty() && !program.editor.isModified() &&
           program.editor.document().byteLength() == 0;
}

// Puts the document as the journal leaves it into the window, modified, and goes on writing
// that journal. The file it names, if any, is the one the journal began with.
void recover(Program& program, editjournal::Found& found) {
    DocumentJournal* journal = journalOf(program);
    const editjournal::Header& header = found.contents.header;
    if (journal)
        journal->suspended = true;
    EditorControl& editor = program.editor;
    const std::vector<editjournal::Edit>& edits = found.contents.edits;
    // The edits go into the store the text is read into, before the document takes it: a few
    // milliseconds on top of reading the file, where loading the recovered text anew took as
    // long as the open and more.
    qint64 baseSize = 0;
    bool whole = true;
    auto putEditsIn = [&](ByteStore& store) {
        baseSize = store.size();
        whole = editjournal::apply(edits, store);
    };
    bool loaded = true;
    std::optional<textfile::FileIdentity> fileRead;
    if (header.path.isEmpty()) {
        QByteArray text;
        whole = editjournal::apply(edits, text);
        loaded = editor.loadText(text);
    } else {
        loaded = editor.loadFile(header.path, EditorControl::Loading::Automatic,
                                 encodingNamed(header.encoding), putEditsIn);
        // The file is the one the journal began with (offer() checked its digest).
        if (loaded)
            fileRead = textfile::identifyAfterAccess(header.path);
    }
    if (!loaded) {
        if (journal)
            journal->suspended = false;
        if (!header.path.isEmpty())
            program.runtime.messageBox(QStringLiteral("打开文件失败！"), WindowRuntime::ErrorOk,
                                       QStringLiteral("错误"));
        editjournal::release(found, false);
        return;
    }
    program.editor.markModified();
    // The caption names the file once the window holds the recovered text: input that comes
    // while the text loads is dropped, and whoever waits for the caption knows when to go on.
    if (fileRead) {
        program.state.currentFileIdentity = *fileRead;
        program.state.reportedFileChange.reset();
    }
    program.state.currentFileName = header.path;
    program.runtime.setCaption(
        header.path.isEmpty() ? programTitle : programTitle + QStringLiteral(" - ") + header.path);
    if (!journal) {
        editjournal::release(found, false);
        return;
    }
    journal->suspended = false;
    if (whole) {
        journal->adopt(found);
    } else {
        // Edits that do not fit the text are dropped; the text as recovered makes a journal
        // of its own.
        editjournal::release(found, true);
        journal->restartWith(baseSize, editor.text());
    }
    editjournal::release(found, false);
}

// Offers one journal back: true when the user took it.
bool offer(Program& program, editjournal::Found& found) {
    dealtWith().insert(found.path);
    if (!editjournal::fileMatches(found.contents.header)) {
        program.runtime.messageBox(QStringLiteral("文件已被其他程序修改，未保存的修改不能恢复。") +
                                       found.path,
                                   WindowRuntime::ErrorOk, QStringLiteral("错误"));
        editjournal::release(found, false);
        return false;
    }
    const int answer =
        program.runtime.messageBox(QStringLiteral("上次未保存的修改可以恢复。是否恢复？"),
                                   WindowRuntime::QuestionYesNo, QStringLiteral("询问"));
    if (answer != WindowRuntime::Yes) {
        editjournal::release(found, true);
        return false;
    }
    return true;
}

} // namespace

bool journalsEnabled() {
    return qEnvironmentVariable("QIJIAN_NO_RECOVERY") != QLatin1String("1");
}

void startJournal(Program& program) {
    if (journalsEnabled() && !journalOf(program))
        new DocumentJournal(program, program.runtime.mainWindow());
}

void discardJournal(Program& program) {
    if (DocumentJournal* journal = journalOf(program))
        journal->discard();
}

bool keepJournal(Program& program) {
    DocumentJournal* journal = journalOf(program);
    return journal && journal->keep();
}

void closeJournal(Program& program) {
    if (DocumentJournal* journal = journalOf(program))
        journal->close();
}

QString journalPath(const Program& program) {
    const DocumentJournal* journal = journalOf(program);
    return journal ? journal->path() : QString();
}

void offerJournalOf(Program& program, const QString& path) {
    DocumentJournal* journal = journalOf(program);
    if (!journal || journal->suspended)
        return;
    for (editjournal::Found& found : editjournal::unowned(editjournal::stateFolder())) {
        if (found.contents.header.path != path || dealtWith().contains(found.path)) {
            editjournal::release(found, false);
            continue;
        }
        if (offer(program, found))
            recover(program, found);
        editjournal::release(found, false);
        return;
    }
}

void offerJournals(Program& program, const QString& newWindowProgram) {
    if (!journalOf(program))
        return;
    // A window started to take one journal back takes it without asking again.
    const QString handedOver = qEnvironmentVariable(recoverVariable);
    if (!handedOver.isEmpty()) {
        qunsetenv(recoverVariable);
        editjournal::Found found = editjournal::open(handedOver);
        dealtWith().insert(handedOver);
        if (found.descriptor >= 0 && found.contents.status == editjournal::Contents::Read)
            recover(program, found);
        editjournal::release(found, false);
    }
    for (editjournal::Found& found : editjournal::unowned(editjournal::stateFolder())) {
        if (dealtWith().contains(found.path) || !offer(program, found)) {
            editjournal::release(found, false);
            continue;
        }
        if (untouched(program) || newWindowProgram.isEmpty()) {
            recover(program, found);
        } else {
            // Unlocked for the new window to take; it asks no more.
            const QString path = found.path;
            editjournal::release(found, false);
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(recoverVariable), path);
            process.setProcessEnvironment(environment);
            process.setProgram(newWindowProgram);
            process.startDetached();
        }
        editjournal::release(found, false);
    }
}
