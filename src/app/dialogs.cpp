#include "app/dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

void keepDialogHistoryForSession() {
    // Qt's dialogs keep their history (last folder, recent places, custom colours) in the
    // user's QtProject.conf. The program stores nothing but its recent list, so their
    // settings go to a folder that lives as long as the program does.
    static QTemporaryDir sessionFolder;
    if (!sessionFolder.isValid())
        return;
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, sessionFolder.path());
}

FileDialogComponent::FileDialogComponent(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("通用对话框1"));
}

QStringList FileDialogComponent::nameFilters(const QString& filter) {
    QStringList parts = filter.split(u'|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i];
        QString patterns = parts[i + 1];
        if (description.isEmpty() && patterns.isEmpty())
            continue;
        patterns.replace(u';', u' ');
        // QFileDialog reads the patterns from the last "(...)" of an entry.
        if (description.endsWith(u'(' + patterns + u')'))
            result << description;
        else
            result << description + QStringLiteral(" (") + patterns + u')';
    }
    return result;
}

namespace {

// Pattern lists of the written filter, one per entry of nameFilters().
QList<QStringList> filterPatterns(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QList<QStringList> result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty())
            continue;
        result << parts[i + 1].split(u';', Qt::SkipEmptyParts);
    }
    return result;
}

// The filters were written for a platform where "*.*" matches every file name, dotted or
// not; Qt matches it literally, so a file without an extension would never be listed.
// The file list is filtered again with "*" in its place whenever such an entry is chosen.
void matchEveryNameForStarDotStar(QFileDialog& dialog, const QList<QStringList>& patterns) {
    auto* files = dialog.findChild<QFileSystemModel*>();
    if (!files)
        return; // a native dialog applies the filter itself
    const qsizetype chosen = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
    if (chosen < 0 || chosen >= patterns.size() || !patterns[chosen].contains(u"*.*"))
        return;
    QStringList widened = patterns[chosen];
    for (QString& pattern : widened) {
        if (pattern == u"*.*")
            pattern = QStringLiteral("*");
    }
    files->setNameFilters(widened);
}

} // namespace

int FileDialogComponent::show(QWidget* parent) {
    QFileDialog dialog(parent, title);
    dialog.setObjectName(QStringLiteral("文件对话框"));
    dialog.setAcceptMode(kind == Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(kind == Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = nameFilters(filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const QList<QStringList> patterns = filterPatterns(filter);
        matchEveryNameForStarDotStar(dialog, patterns);
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, patterns] { matchEveryNameForStarDotStar(dialog, patterns); });
    }
    // A name typed without an extension gets the default one only when saving: opened, it
    // names a file that exists as typed.
    if (kind == Save) {
        QString suffix = defaultExtension;
        if (suffix.startsWith(u'.'))
            suffix.remove(0, 1);
        dialog.setDefaultSuffix(suffix);
    }
    if (!fileName.isEmpty()) {
        QFileInfo info(fileName);
        if (info.isAbsolute())
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return 0;
    fileName = dialog.selectedFiles().constFirst();
    return 1;
}

FontDialogComponent::FontDialogComponent(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("通用对话框3"));
}

namespace {

QFont shownFont(const QFont& font) {
    const QFontInfo info(font);
    QFont shown(info.family());
    shown.setPointSizeF(info.pointSizeF());
    shown.setStyleName(info.styleName());
    shown.setWeight(QFont::Weight(info.weight()));
    shown.setItalic(info.italic());
    shown.setUnderline(font.underline());
    shown.setStrikeOut(font.strikeOut());
    return shown;
}

// Qt's font picker is a dialog of its own: Esc and Enter in its fields would reject or accept
// the picker alone, which then hides and leaves the window with only its colour row and
// buttons. The keys that reach the picker answer the whole dialog instead.
class DialogKeysToOuterDialog : public QObject {
public:
    explicit DialogKeysToOuterDialog(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                               (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if (key->matches(QKeySequence::Cancel)) {
                m_dialog->reject();
                return true;
            }
            if (enter) {
                m_dialog->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* m_dialog;
};

void paintSwatch(QPushButton* button, const QColor& color) {
    QPixmap swatch(32, 14);
    swatch.fill(color);
    button->setIcon(QIcon(swatch));
    button->setIconSize(swatch.size());
}

} // namespace

int FontDialogComponent::show(QWidget* parent) {
    // Qt's font dialog has no colour choice, so it is embedded together with one.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("字体对话框"));
    dialog.setWindowTitle(QStringLiteral("字体"));
    // The picker lists installed families and point sizes: it starts on the font the editor
    // really shows (its family may be a stand-in, its size is set in pixels), and OK without
    // a change keeps the editor's font as it is.
    const QFont shown = shownFont(font);
    auto* fontPicker = new QFontDialog(shown, &dialog);
    fontPicker->setObjectName(QStringLiteral("字体选择"));
    fontPicker->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    fontPicker->setWindowFlags(Qt::Widget);
    fontPicker->setSizeGripEnabled(false);
    fontPicker->layout()->setContentsMargins(0, 0, 0, 0);
    fontPicker->setCurrentFont(shown);
    // On the picker's fields too: its own filter on the family and style lists accepts the
    // picker on Enter before the key could reach the picker.
    auto* dialogKeys = new DialogKeysToOuterDialog(&dialog);
    fontPicker->installEventFilter(dialogKeys);
    for (QWidget* field : fontPicker->findChildren<QWidget*>())
        field->installEventFilter(dialogKeys);
    const QFont offered = fontPicker->currentFont();

    QColor chosenColor = color;
    auto* colorLabel = new QLabel(QStringLiteral("颜色："), &dialog);
    auto* colorButton = new QPushButton(QStringLiteral("选择…"), &dialog);
    colorButton->setObjectName(QStringLiteral("颜色按钮"));
    paintSwatch(colorButton, chosenColor);
    QObject::connect(colorButton, &QPushButton::clicked, &dialog, [&] {
        QColor picked = QColorDialog::getColor(chosenColor, &dialog, QStringLiteral("颜色"),
                                               QColorDialog::DontUseNativeDialog);
        if (picked.isValid()) {
            chosenColor = picked;
            paintSwatch(colorButton, chosenColor);
        }
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(colorLabel);
    colorRow->addWidget(colorButton);
    colorRow->addStretch();
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(fontPicker);
    layout->addLayout(colorRow);
    layout->addWidget(buttons);
    // A fixed size, like the program's other dialogs: no resize handle under the buttons.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    if (dialog.exec() != QDialog::Accepted)
        return 0;
    if (fontPicker->currentFont() != offered)
        font = fontPicker->currentFont();
    color = chosenColor;
    return 1;
}
