// Helpers of the Qt tests: a fresh settings folder per test, widget lookup by object name,
// and answering the message boxes a command opens.
#pragma once

#include "params/PlatformPaths.h"
#include "params/uLocalize.h"
#include "params/uParams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest/QtTest>

#include <functional>
#include <stdexcept>
#include <string>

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

// Runs Action, which opens a modal dialog (a message box, a file dialog); When is called
// with the dialog as soon as it is the active modal widget, and must close it.
inline void WithModal(const std::function<void()>& Action, const std::function<void(QWidget*)>& When) {
    bool handled = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (handled) return;
        if (QWidget* w = QApplication::activeModalWidget()) {
            handled = true;
            timer.stop();
            When(w);
        }
    });
    timer.start();
    Action();
    timer.stop();
    QVERIFY2(handled, "no modal dialog opened");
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

inline QString T(int Index) { return QString::fromStdString(GetText(static_cast<uint8_t>(Index))); }

} // namespace selvaro::uitest
