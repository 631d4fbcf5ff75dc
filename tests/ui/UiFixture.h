// Helpers of the Qt tests: a fresh settings folder per test, widget lookup by object name,
// and answering the message boxes a command opens.
#pragma once

#include "params/PlatformPaths.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "ui/UiCommon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QtTest/QtTest>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace selvaro::uitest {

// A temporary settings folder made the program's SettingsPath (accounts folder below it),
// with the settings loaded from it (defaults, no events).
class TTempSettings {
public:
    TTempSettings() {
        if (!FDir.isValid()) throw std::runtime_error("no temporary folder");
        TPathOverrides o;
        o.SettingsDir = Path();
        o.AccountsDir = Path() + "/Accounts";
        QDir().mkpath(QString::fromStdString(*o.AccountsDir));
        InitPaths(o);
        Settings.LoadSettings();
    }
    std::string Path() const { return FDir.path().toStdString(); }
    QString File(const QString& Name) const { return FDir.filePath(Name); }
    // Writes a file below the folder (creating sub-folders) and returns its path.
    QString Write(const QString& Name, const QByteArray& Content) const {
        const QString path = File(Name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
        f.write(Content);
        return path;
    }
    QByteArray Read(const QString& Name) const {
        QFile f(File(Name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private:
    QTemporaryDir FDir;
};

// The child widget of the given type and object name; fails the test when missing.
template <class W>
W* Child(QObject* Parent, const char* Name) {
    W* w = Parent->findChild<W*>(QString::fromLatin1(Name));
    if (!w) QTest::qFail(qPrintable(QString("no widget %1").arg(Name)), __FILE__, __LINE__);
    return w;
}

// Runs Action, which opens modal dialogs one after another (a file dialog, then a message
// box); each handler gets the next one and must close it. A dialog still open a while after
// its handler ran gets the handler again: a file dialog still reading its folder in the
// background may ignore the first accept.
inline void WithModals(const std::function<void()>& Action, std::vector<std::function<void(QWidget*)>> Handlers) {
    size_t next = 0;
    QPointer<QWidget> last;
    QElapsedTimer since;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        if (w == last) {
            if (since.elapsed() > 300) {
                since.restart();
                Handlers[next - 1](w);
            }
            return;
        }
        if (next >= Handlers.size()) return;
        last = w;
        since.restart();
        Handlers[next++](w);
    });
    timer.start();
    Action();
    timer.stop();
    QCOMPARE(next, Handlers.size());
}

// Runs Action, which opens a modal dialog (a message box, a file dialog); When is called
// with the dialog as soon as it is the active modal widget, and must close it.
inline void WithModal(const std::function<void()>& Action, const std::function<void(QWidget*)>& When) {
    bool handled = false;
    WithModals(Action, {[&](QWidget* w) {
                   handled = true;
                   When(w);
               }});
    QVERIFY2(handled, "no modal dialog opened");
}

// Chooses Path in a file dialog the way typing its name does, and accepts. A row the list
// selected on its own (the dialog reads its folder in the background and may select an entry
// when it is done) would win over the typed name, so the selection is cleared first.
inline void ChooseInFileDialog(QFileDialog* Dialog, const QString& Path) {
    QVERIFY(Dialog);
    const QFileInfo info(Path);
    if (Dialog->fileMode() == QFileDialog::Directory) {
        Dialog->setDirectory(Path);
    } else {
        Dialog->setDirectory(info.absolutePath());
    }
    for (QAbstractItemView* view : Dialog->findChildren<QAbstractItemView*>())
        if (view->selectionModel()) view->selectionModel()->clearSelection();
    // A folder is chosen with an empty name: the dialog then takes the folder it shows.
    auto* name = Dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText(Dialog->fileMode() == QFileDialog::Directory ? QString() : info.fileName());
    static_cast<QDialog*>(Dialog)->accept();
}

// Answers a message box opened by Action with the given button.
inline void AnswerMessageBox(const std::function<void()>& Action, QMessageBox::StandardButton Answer,
                             QString* Text = nullptr) {
    WithModal(Action, [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        if (Text) *Text = box->text();
        box->button(Answer)->click();
    });
}


} // namespace selvaro::uitest
