/*
 * Shows outside text literally in labels, tooltips and message boxes, hands files to the
 * platform's own programs, and swaps the translation of Qt's standard texts. The helpers are
 * independent of each other; only the translation keeps state between calls.
 */
#include "ui/UiCommon.h"

#include <QCoreApplication>

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QTextDocument>
#include <QTranslator>
#include <QUrl>

namespace selvaro {

QLabel* PlainLabel(QWidget* Parent, const QString& Text) {
    auto* label = new QLabel(Parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(Text);
    return label;
}

QString PlainToolTip(const QString& Text) {
    // Text Qt would show as plain must stay unescaped, or the user would see the entities
    // themselves.
    if (!Qt::mightBeRichText(Text)) return Text;
    return "<p style='white-space:pre-wrap'>" + Text.toHtmlEscaped() + "</p>";
}

QMessageBox::StandardButton PlainMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Title,
                                         const QString& Text, QMessageBox::StandardButtons Buttons,
                                         QMessageBox::StandardButton Default) {
    QMessageBox box(Icon, Title, Text, Buttons, Parent);
    box.setTextFormat(Qt::PlainText);
    if (Default != QMessageBox::NoButton) box.setDefaultButton(Default);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool ShowInFileManager(const QString& File) {
    const QFileInfo info(File);
#if defined(Q_OS_WIN)
    // Explorer selects the file itself.
    return QProcess::startDetached("explorer.exe", {"/select,", QDir::toNativeSeparators(info.absoluteFilePath())});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached("open", {"-R", info.absoluteFilePath()});
#else
    // Elsewhere the file manager opens the folder that holds the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
#endif
}

bool InstallQtTranslations(QCoreApplication& App, TUiLanguage Language) {
    // One translator for the program's life, replaced when asked again.
    static QTranslator* installed = nullptr;
    // The old translator goes before the language is looked at, so a change to English, or a
    // failed load, leaves Qt's own English texts.
    if (installed) {
        App.removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (Language == TUiLanguage::English) return true;
    auto* translator = new QTranslator(&App);
    if (!translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    App.installTranslator(translator);
    // Recorded only after a successful load, so the next call never removes a translator already
    // deleted.
    installed = translator;
    return true;
}

bool OpenWithDefaultProgram(const QString& File) {
    // The path is made absolute because a file URL from a relative one would depend on the current
    // folder.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(File).absoluteFilePath()));
}

} // namespace selvaro
