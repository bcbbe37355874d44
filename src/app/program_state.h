#pragma once

#include "text/text_file.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QAction;

// A File-menu item that shows a recent file.
using MenuItemRef = QPointer<QAction>;

// The program's one record of state. Texts compared with the document (the search and the
// replacement) are GBK bytes like the document; paths are QString, as the file system has them.
struct ProgramState {
    std::array<MenuItemRef, 4> recentMenuItems{};
    std::array<QString, 4> recentPaths{};
    QString currentFileName;
    // The document's file as it was when last read or written, to tell whether another
    // program changed it since; and the change the user was last told about, told once.
    textfile::FileIdentity currentFileIdentity;
    std::optional<textfile::FileIdentity> reportedFileChange;
    QByteArray findText;
    bool caseInsensitive = false;
    bool searchDown = false;
    qint64 searchPos = 0;
    QByteArray replaceText;
    qint64 replaceCount = 0;
};
