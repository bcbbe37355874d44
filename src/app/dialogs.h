#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

class QWidget;

// The file dialog's filter and default extension for text files: set at start-up and again by
// every text-file command, since the music picker writes its own.
inline constexpr const char* textFileFilter = "文本文件(*.txt)|*.txt|所有文件(*.*)|*.*|";
inline constexpr const char* textFileExtension = ".txt";

// From now on the history of Qt's file, font and colour dialogs lasts only until exit.
void keepDialogHistoryForSession();

// The shared file dialog 通用对话框1. Every setting written to it stays for its next use.
class FileDialogComponent : public QObject {
    Q_OBJECT
public:
    enum Kind { Open = 0, Save = 1 };

    explicit FileDialogComponent(QObject* parent);

    Kind kind = Open;
    QString title;
    // Pairs of description and pattern, each followed by '|':
    // "文本文件(*.txt)|*.txt|所有文件(*.*)|*.*|".
    QString filter;
    QString defaultExtension; // ".txt"; added to a name typed without one
    QString fileName;

    // 1 when the user chose a file (its full path is then in fileName), 0 when cancelled.
    int show(QWidget* parent);

    // The filter in the form QFileDialog takes, one entry per description.
    static QStringList nameFilters(const QString& filter);
};

// The font dialog 通用对话框3: the font with its style attributes, and a text colour.
class FontDialogComponent : public QObject {
    Q_OBJECT
public:
    explicit FontDialogComponent(QObject* parent);

    QFont font;
    QColor color = Qt::black;

    // Non-zero when confirmed; font and color then hold the choice.
    int show(QWidget* parent);
};
