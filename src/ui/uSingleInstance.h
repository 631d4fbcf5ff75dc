// One running program per settings folder. The first start listens on a local socket in
// the user's runtime folder; a later start sends "show" (bring the running window to the
// front) or "quit" (end it the normal way) instead of starting twice; "status" asks for the
// counter lines the window shows.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace selvaro {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(QObject* Parent = nullptr);
    ~TSingleInstance() override;

    // The socket name for a settings folder (the same folder gives the same name).
    static QString ServerName(const QString& SettingsFolder);
    // Listens under Name. False when another program already answers there; a socket
    // left behind by a program that ended is taken over.
    bool Listen(const QString& Name);
    // Sends a command ("show", "quit" or "status") to the program listening under Name;
    // false when none answers. Reply receives what the program answered before its "ok".
    static bool Send(const QString& Name, const QByteArray& Command, int TimeoutMs = 2000,
                     QByteArray* Reply = nullptr);
    // The answer to "status".
    std::function<QByteArray()> Status;

signals:
    void ShowRequested();
    void QuitRequested();

private:
    void Accept();
    QLocalServer* FServer;
};

} // namespace selvaro
