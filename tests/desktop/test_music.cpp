/*
 * Drives background music through the program's own menu: it builds an MP3 fixture, starts a fresh
 * session per test, triggers the play or stop row, and inspects the media player found under the
 * main window. The fixture is made once, by encoding a generated WAV tone with lame, and the tests
 * share its path. The file picker is modal, so its answer is arranged before the menu row that
 * opens it is triggered. Tests that depend on real playback skip themselves when there is no media
 * backend, while the picker and stop tests still run.
 */
#include "ui/menu_rows.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "test_support.h"

#include <QApplication>
#include <QDataStream>
#include <QFileDialog>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

namespace {


// A mono 16-bit WAV file with a short sine tone.
QByteArray sineWave(int sampleRate, int milliseconds) {
    // At 22050 Hz and 400 ms this gives 8820 samples, which at two bytes each make 17640 bytes of
    // sound.
    const int samples = sampleRate * milliseconds / 1000;
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // WAV numbers are little-endian, while QDataStream writes big-endian unless told otherwise.
    out.setByteOrder(QDataStream::LittleEndian);
    // The tags go out as raw bytes because streaming a string with << would put a length in front
    // of it.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own tag and size field: the 44-byte header less 8 is 36, so the
    // 17640-byte tone gives 17676.
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    // In order: format chunk length, PCM, one channel, samples per second, bytes per second, bytes
    // per sample frame, bits per sample. The byte rate is twice the sample rate because a mono
    // frame is two bytes.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    // M_PI makes the whole product floating point, so 440 * i is not an integer multiplication.
    // The peak of 8000 stays well inside the qint16 range.
    for (int i = 0; i < samples; ++i)
        out << qint16(8000 * qSin(2 * M_PI * 440 * i / sampleRate));
    return wav;
}

// Returns null while the main window has no player among its descendants, which the tests use as
// the sign that no music was started. The pointer is borrowed from the session.
QMediaPlayer* musicPlayer(ProgramSession& session) {
    return session.mainWindow()->findChild<QMediaPlayer*>();
}

// What the music picker offered when it came up.
struct PickerSeen {
    QStringList nameFilters;
    QString defaultSuffix;
};

// Call this before triggering the menu row, since it only arranges what happens once the dialog is
// up. An empty path cancels the picker. The record is shared with the callback, which runs after
// this function has returned, and it stays empty if no QFileDialog appears.
std::shared_ptr<PickerSeen> pickMusic(const QString& path) {
    auto seen = std::make_shared<PickerSeen>();
    testing::whenModalDialog([seen, path](QWidget* dialog) {
        if (auto* fileDialog = qobject_cast<QFileDialog*>(dialog)) {
            seen->nameFilters = fileDialog->nameFilters();
            seen->defaultSuffix = fileDialog->defaultSuffix();
        }
    });
    // Runs after the recorder above, on the same dialog.
    testing::answerFileDialog(path);
    return seen;
}

} // namespace

class TestMusic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void playsOverAndOverUntilStopped();
    void pickerLeavesTheFileDialogAsItFoundIt_data();
    void pickerLeavesTheFileDialogAsItFoundIt();
    void cancellingKeepsTheMusicPlaying();
    void stopWithNothingPlayingDoesNothing();

private:
    void startPlaying(ProgramSession& session);

    // Holds the WAV and the MP3 for the whole run and removes them when the test object is
    // destroyed.
    QTemporaryDir m_folder;
    QString m_music;
    // Set once in initTestCase; the tests that need real playback skip when it is false.
    bool m_canPlay = false;
};

// A failure here keeps Qt Test from running the test functions, so they can rely on m_music naming
// a non-empty file.
void TestMusic::initTestCase() {
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    if (lame.isEmpty())
        QFAIL("the MP3 fixture is made with lame (Debian package lame), which is not installed");
    const QString wav =
        testing::writeFile(m_folder.filePath(QStringLiteral("tone.wav")), sineWave(22050, 400));
    // A Chinese name in capitals, as the picker's filter writes the extension.
    m_music = m_folder.filePath(QStringLiteral("曲子.MP3"));
    QProcess encoder;
    encoder.start(lame, {QStringLiteral("--quiet"), wav, m_music});
    // This is also false when lame could not be started, so the exit code below belongs to a
    // process that ran.
    QVERIFY(encoder.waitForFinished(30000));
    QCOMPARE(encoder.exitCode(), 0);
    QVERIFY(QFileInfo(m_music).size() > 0);
    m_canPlay = QMediaPlayer().isAvailable();
}

// A failed check in here returns from this helper alone, so callers must look at
// QTest::currentTestFailed() before they go on to use the player.
void TestMusic::startPlaying(ProgramSession& session) {
    pickMusic(m_music);
    session.runtime().triggerMenuItem(MenuRow::PlayMusic);
    QMediaPlayer* player = musicPlayer(session);
    QVERIFY(player);
    // An error ends the wait as well as success does, so a broken codec is reported at once
    // instead of after ten seconds. The check that follows tells the two apart.
    QTRY_VERIFY2_WITH_TIMEOUT(player->playbackState() == QMediaPlayer::PlayingState ||
                                  player->error() != QMediaPlayer::NoError,
                              qPrintable(player->errorString()), 10000);
    QVERIFY2(player->error() == QMediaPlayer::NoError,
             qPrintable(QStringLiteral("playback failed (is the GStreamer mpg123 plugin of "
                                       "gstreamer1.0-plugins-good installed?): ") +
                        player->errorString()));
}

void TestMusic::playsOverAndOverUntilStopped() {
    if (!m_canPlay)
        QSKIP("Qt Multimedia has no media backend on this machine");
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    startPlaying(session);
    if (QTest::currentTestFailed())
        return;
    QMediaPlayer* player = musicPlayer(session);
    QCOMPARE(player->source(), QUrl::fromLocalFile(m_music));

    // The 0.4-second tone starts again from the beginning instead of ending.
    qint64 furthest = 0;
    bool startedAgain = false;
    // A position below the highest one seen means the tone was rewound: after 300 ms, a report of
    // 20 ms sets the flag.
    connect(player, &QMediaPlayer::positionChanged, this, [&](qint64 position) {
        if (position < furthest)
            startedAgain = true;
        furthest = std::max(furthest, position);
    });
    QTRY_VERIFY_WITH_TIMEOUT(startedAgain, 10000);
    // Stopping can also send the position back to zero, so the player must still be playing for
    // the rewind to count as a repeat.
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);

    session.runtime().triggerMenuItem(MenuRow::StopMusic);
    QTRY_COMPARE(player->playbackState(), QMediaPlayer::StoppedState);
}

void TestMusic::pickerLeavesTheFileDialogAsItFoundIt_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << false;
    QTest::newRow("confirmed") << true;
}

// It compares the player's source and not its playback state, so it does not consult m_canPlay.
void TestMusic::pickerLeavesTheFileDialogAsItFoundIt() {
    QFETCH(bool, confirm);
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    // A reference to the session's own component, so the checks at the end see whatever the music
    // picker left in it.
    FileDialogComponent& dialog = session.runtime().fileDialog();
    // As a save prompt leaves it.
    dialog.kind = FileDialogComponent::Save;
    dialog.title = QStringLiteral("请输入欲另存到的文本文件名：");
    dialog.fileName = m_folder.filePath(QStringLiteral("笔记.txt"));

    std::shared_ptr<PickerSeen> seen = pickMusic(confirm ? m_music : QString());
    session.runtime().triggerMenuItem(MenuRow::PlayMusic);
    QCOMPARE(seen->nameFilters, QStringList{QStringLiteral("MP3音乐(*.MP3)")});
    // An open dialog takes a name as typed: the default extension is for saving only.
    QCOMPARE(seen->defaultSuffix, QString());
    if (confirm)
        QCOMPARE(musicPlayer(session)->source(), QUrl::fromLocalFile(m_music));
    else
        QVERIFY(!musicPlayer(session));

    // The test sets neither the filter nor the default extension, so these two are the values the
    // component should hold outside the music picker. The three after them were set above.
    QCOMPARE(dialog.filter, QStringLiteral("文本文件(*.txt)|*.txt|所有文件(*.*)|*.*|"));
    QCOMPARE(dialog.defaultExtension, QStringLiteral(".txt"));
    QCOMPARE(dialog.kind, FileDialogComponent::Save);
    QCOMPARE(dialog.fileName, m_folder.filePath(QStringLiteral("笔记.txt")));
    QCOMPARE(dialog.title, QStringLiteral("请输入欲另存到的文本文件名："));
}

void TestMusic::cancellingKeepsTheMusicPlaying() {
    if (!m_canPlay)
        QSKIP("Qt Multimedia has no media backend on this machine");
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    startPlaying(session);
    if (QTest::currentTestFailed())
        return;
    QMediaPlayer* player = musicPlayer(session);

    std::shared_ptr<PickerSeen> seen = pickMusic(QString());
    session.runtime().triggerMenuItem(MenuRow::PlayMusic);
    // Proves that the picker really came up; without it the checks below would pass even if the
    // menu row did nothing.
    QVERIFY(!seen->nameFilters.isEmpty());
    // The same pointer means the running player was kept, not replaced by a new one with the same
    // source.
    QCOMPARE(musicPlayer(session), player);
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(player->source(), QUrl::fromLocalFile(m_music));
}

// The stop row must neither create a player just to stop it nor put up a message.
void TestMusic::stopWithNothingPlayingDoesNothing() {
    testing::IsolatedHome home;
    ProgramSession session;
    session.start();
    session.runtime().triggerMenuItem(MenuRow::StopMusic);
    QVERIFY(!musicPlayer(session));
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMusic)
#include "test_music.moc"
