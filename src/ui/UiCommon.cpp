#include "ui/UiCommon.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace selvaro {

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

bool OpenWithDefaultProgram(const QString& File) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(File).absoluteFilePath()));
}

} // namespace selvaro
