#include "desktop/desktop_commands.h"

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "desktop/tool_launchers.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

namespace {

// The player lives with the main window, so the music ends with the program; the pointer
// clears itself when that window goes.
QPointer<QMediaPlayer> theMusicPlayer;

QMediaPlayer* musicPlayer(Program& program) {
    if (theMusicPlayer && theMusicPlayer->parent() == program.runtime.mainWindow())
        return theMusicPlayer;
    return nullptr;
}

QMediaPlayer* createMusicPlayer(Program& program) {
    auto* player = new QMediaPlayer(program.runtime.mainWindow());
    theMusicPlayer = player;
    player->setObjectName(QStringLiteral("音乐播放器"));
    player->setAudioOutput(new QAudioOutput(player));
    player->setLoops(QMediaPlayer::Infinite);
    return player;
}

} // namespace

void onLaunchTool(Program& program) {
    const std::vector<MenuEntry>& entries = program.runtime.menuEntries();
    const int entry = program.runtime.entryOf(program.runtime.firedMenuItem());
    if (entry < 1 || entry > int(entries.size()))
        return;
    // A tool that is not installed or does not start is not reported.
    toolLaunchers::launch(QString::fromUtf8(entries[size_t(entry - 1)].caption));
}

void onPlayMusic(Program& program) {
    FileDialogComponent& dialog = program.runtime.fileDialog();
    // The dialog is shared with the text-file commands: whatever the music pick writes to it
    // is put back, so a later Open or Save still offers text files and adds ".txt".
    const FileDialogComponent::Kind kind = dialog.kind;
    const QString filter = dialog.filter;
    const QString defaultExtension = dialog.defaultExtension;
    const QString fileName = dialog.fileName;

    dialog.kind = FileDialogComponent::Open;
    dialog.filter = QStringLiteral("MP3音乐(*.MP3)|*.MP3");
    dialog.defaultExtension = QStringLiteral(".MP3");
    const bool chosen = dialog.show(program.runtime.mainWindow()) == 1;
    const QString musicFile = dialog.fileName;

    dialog.kind = kind;
    dialog.filter = filter;
    dialog.defaultExtension = defaultExtension;
    dialog.fileName = fileName;
    if (!chosen)
        return;

    QMediaPlayer* player = musicPlayer(program);
    if (!player)
        player = createMusicPlayer(program);
    player->setSource(QUrl::fromLocalFile(musicFile));
    player->play();
}

void onStopMusic(Program& program) {
    if (QMediaPlayer* player = musicPlayer(program))
        player->stop();
}
