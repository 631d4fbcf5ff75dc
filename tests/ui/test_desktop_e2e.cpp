// The real desktop program under a virtual X server: started on a fresh settings folder
// with one page event and one text action, it counts a real replay copied into the
// accounts folder into its counter lines, the text file and the page; a second start
// only brings the first to the front; SIGTERM ends it through the normal shutdown.
#include "UiFixture.h"
#include "UiTest.h"

#include "params/IniFile.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <httplib.h>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

QByteArray ReadAll(const QString& File) {
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WaitFor(const std::function<bool()>& Done, int Ms) {
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms) return false;
        QTest::qWait(100);
    }
    return true;
}

// A virtual X server for the real program, and the environment to start it in.
struct TVirtualDisplay {
    QProcess Xvfb;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    bool Start(const QString& Runtime) {
        const QString path = QStandardPaths::findExecutable("Xvfb");
        if (path.isEmpty()) return false;
        Xvfb.start(path, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!Xvfb.waitForStarted(5000) || !WaitFor([&] { return Xvfb.canReadLine(); }, 10000)) return false;
        Env.insert("DISPLAY", ":" + QString::fromLatin1(Xvfb.readLine().trimmed()));
        Env.insert("QT_QPA_PLATFORM", "xcb");
        Env.insert("XDG_RUNTIME_DIR", Runtime);
        return true;
    }
    ~TVirtualDisplay() {
        Xvfb.terminate();
        Xvfb.waitForFinished(5000);
    }
};

// The counter lines the running program shows (selvaro --status); false when none answers.
// Prefix: a program (and its arguments) the call is run through.
bool StatusOf(const QString& Program, const QProcessEnvironment& Env, const QStringList& Folders, QByteArray* Text,
              const QStringList& Prefix = {}) {
    QProcess p;
    p.setProcessEnvironment(Env);
    const QStringList args = QStringList{"--status"} + Folders;
    if (Prefix.isEmpty())
        p.start(Program, args);
    else
        p.start(Prefix.front(), Prefix.mid(1) + QStringList{Program} + args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return false;
    *Text = p.readAllStandardOutput();
    return true;
}

quint16 FreeLocalPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class DesktopEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void CountsAReplayAndSavesOnSigterm() {
        const QString xvfbPath = QStandardPaths::findExecutable("Xvfb");
        if (xvfbPath.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps.sh installs it)");
        const QString replay = QString(SELVARO_SHARED_DIR) + "/replays/HanamuraTemple2_67679.StormReplay";
        if (!QFile::exists(replay)) QSKIP(qPrintable("shared replay missing: " + replay));
        const QString program = QString(SELVARO_BINARY_DIR) + "/src/selvaro";
        QVERIFY2(QFile::exists(program), qPrintable(program));

        // What the program must count: the first player of the replay.
        TStormReplay r;
        r.LoadFromFile(replay.toStdString(), ReplayFilesAll);
        TStormReplayStatistic rs;
        rs.CalculateStatistic(r);
        const TPlayer& player = rs.Players.at(0);
        const int wins = player.WinState == 1, loses = player.WinState == 2;
        int modeIndex = -1;
        for (size_t i = 0; i < CurrentStatModes.size(); ++i)
            if (CurrentStatModes[i] == rs.GameMode) modeIndex = static_cast<int>(i);
        QVERIFY(modeIndex >= 0);

        QTemporaryDir dir;
        const QString settings = dir.filePath("Selvaro"), accounts = dir.filePath("Accounts"),
                      runtime = dir.filePath("runtime"), out = dir.filePath("counter.txt");
        QDir().mkpath(accounts);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        quint16 port;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QDir().mkpath(settings);
        QFile ini(settings + "/Settings.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[main]\nbatletag=%1\ndepot.server=\nEnableWebServer=1\nserver.port=%2\ncurrent=%3\nMinimizeToTray=1\n"
                          "events.count=2\n"
                          "[EventOptions1]\nevent.type=1\nevent.action=0\nevent.enabled=1\nevent.name=file\n"
                          "Template.Text=W{CURWIN} L{CURLOSE}\nFile.Output=%4\nFile.Append=0\n"
                          "[EventOptions2]\nevent.type=0\nevent.action=0\nevent.enabled=1\nevent.name=page\n"
                          "Web.IsSimple=1\nWeb.name=wins\nTemplate.Text=<i>{ALLWIN}:{ALLLOSE}</i>\n")
                      .arg(Q(player.BattleTag.BattleTag))
                      .arg(port)
                      .arg(modeIndex)
                      .arg(out)
                      .toUtf8());
        ini.close();

        // The virtual display: Xvfb picks a free display number and writes it to us.
        QProcess xvfb;
        xvfb.start(xvfbPath, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted(5000));
        QVERIFY2(WaitFor([&] { return xvfb.canReadLine(); }, 10000), "Xvfb reported no display");
        const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("LC_ALL", "ru_RU.UTF-8");  // our users' locale: the program speaks Russian
        const QStringList folders{"--settings", settings, "--accounts", accounts};
        auto status = [&](QByteArray* Text) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, QStringList{"--status"} + folders);
            if (!p.waitForFinished(5000) || p.exitCode() != 0) return false;
            *Text = p.readAllStandardOutput();
            return true;
        };

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, folders);
        QVERIFY(app.waitForStarted(5000));
        QByteArray lines;
        QVERIFY2(WaitFor([&] { return status(&lines); }, 15000), app.readAll().constData());
        QCOMPARE(QString::fromUtf8(lines).split('\n', Qt::SkipEmptyParts).size(), 4);
        QVERIFY2(lines.startsWith(QString("%1 0\n").arg(T(26).section(QChar(2), 0, 0).remove("%d").trimmed()).toUtf8()),
                 lines.constData());

        httplib::Client http("127.0.0.1", port);
        auto page = http.Get("/wins/");
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QVERIFY2(page->body.find("<i>0:0</i>") != std::string::npos, page->body.c_str());

        // A replay arrives.
        const QString folder = accounts + "/1-Hero-1-111/Replays/Multiplayer";
        QDir().mkpath(folder);
        // Written in place, as the game does (QFile::copy would write a temporary file and
        // rename it).
        {
            QFile target(folder + "/a.StormReplay");
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(ReadAll(replay));
        }
        const QByteArray want = QString("W%1 L%2").arg(wins).arg(loses).toUtf8();
        QVERIFY2(WaitFor([&] { return ReadAll(out) == want; }, 20000),
                 (ReadAll(out) + "\n" + app.readAll() + "\n" + ReadAll(settings + "/Log.txt")).constData());
        page = http.Get("/wins/");
        QVERIFY(page);
        QVERIFY2(page->body.find(QString("<i>%1:%2</i>").arg(wins).arg(loses).toStdString()) != std::string::npos,
                 page->body.c_str());
        QVERIFY(status(&lines));
        const QStringList shown = QString::fromUtf8(lines).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(shown.size(), 4);
        QVERIFY2(shown[0].endsWith(QString(" %1").arg(wins)) && shown[1].endsWith(QString(" %1").arg(loses)),
                 lines.constData());

        // A second start hands over to the first and ends.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, folders);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(app.state(), QProcess::Running);

        // SIGTERM: the normal shutdown writes the counters and the settings.
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, app.readAll().right(4000).constData());
        TIniFile stats((settings + "/Stats.ini").toStdString());
        const std::string section = GameModeName(rs.GameMode);
        QCOMPARE(stats.ReadInteger(section, "Wins", -1), wins);
        QCOMPARE(stats.ReadInteger(section, "Loses", -1), loses);
        QCOMPARE(QString::fromStdString(stats.ReadString("LastMap", "GUID", "")), Q(r.ReplayHash.AsGUID()));
        QVERIFY2(ReadAll(settings + "/Settings.ini").contains(QByteArray::fromStdString(player.BattleTag.BattleTag)),
                 ReadAll(settings + "/Settings.ini").constData());
        QVERIFY(ReadAll(settings + "/Log.txt").startsWith("["));
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }

    // A port another program holds at start is reported and taken once free, never switched
    // off in the settings; selvaro-cli watch on the same settings folder is turned away.
    void ABusyPortIsRetriedAndTheConsoleProgramIsTurnedAway() {
        const QString program = QString(SELVARO_BINARY_DIR) + "/src/selvaro";
        const QString cli = QString(SELVARO_BINARY_DIR) + "/src/selvaro-cli";
        QVERIFY2(QFile::exists(program) && QFile::exists(cli), qPrintable(program));
        QTemporaryDir dir;
        const QString settings = dir.filePath("Selvaro"), accounts = dir.filePath("Accounts"),
                      runtime = dir.filePath("runtime");
        QDir().mkpath(accounts);
        QDir().mkpath(runtime);
        QDir().mkpath(settings);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QTcpServer other;  // another program has the port for now
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const quint16 port = other.serverPort();
        QFile ini(settings + "/Settings.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[main]\nEnableWebServer=1\nserver.port=%1\ndepot.server=\n").arg(port).toUtf8());
        ini.close();

        TVirtualDisplay display;
        if (!display.Start(runtime)) QSKIP("Xvfb is not available (scripts/install-deps.sh installs it)");
        const QStringList folders{"--settings", settings, "--accounts", accounts};
        QProcess app;
        app.setProcessEnvironment(display.Env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, folders);
        QVERIFY(app.waitForStarted(5000));
        QByteArray lines;
        QVERIFY2(WaitFor([&] { return StatusOf(program, display.Env, folders, &lines); }, 15000),
                 app.readAll().constData());

        QProcess watch;
        watch.start(cli, QStringList{"watch", "--no-server"} + folders);
        QVERIFY(watch.waitForFinished(15000));
        QCOMPARE(watch.exitCode(), 1);
        const QByteArray said = watch.readAllStandardError();
        QVERIFY2(said.contains(QString("is in use by selvaro, process %1").arg(app.processId()).toUtf8()), said.constData());

        other.close();
        httplib::Client http("127.0.0.1", port);
        QVERIFY2(WaitFor([&] { return static_cast<bool>(http.Get("/api/counters.json")); }, 15000),
                 app.readAll().constData());

        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);
        TIniFile saved((settings + "/Settings.ini").toStdString());
        QCOMPARE(saved.ReadInteger("main", "EnableWebServer", -1), 1);
        QCOMPARE(saved.ReadInteger("main", "server.port", -1), int(port));
    }

    // A settings folder that cannot be written: the program says so once, counts in memory and
    // shows the counters, and ends when asked (selvaro --quit), writing nothing there.
    void AReadOnlySettingsFolderCountsInMemoryAndQuitsCleanly() {
        const QString replay = QString(SELVARO_SHARED_DIR) + "/replays/HanamuraTemple2_67679.StormReplay";
        if (!QFile::exists(replay)) QSKIP(qPrintable("shared replay missing: " + replay));
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty()) QSKIP("unshare is not available");
        const QString program = QString(SELVARO_BINARY_DIR) + "/src/selvaro";
        TStormReplay r;
        r.LoadFromFile(replay.toStdString(), ReplayFilesAll);
        TStormReplayStatistic rs;
        rs.CalculateStatistic(r);
        const TPlayer& player = rs.Players.at(0);
        int modeIndex = -1;
        for (size_t i = 0; i < CurrentStatModes.size(); ++i)
            if (CurrentStatModes[i] == rs.GameMode) modeIndex = static_cast<int>(i);

        QTemporaryDir dir;
        const QString settings = dir.filePath("Selvaro"), accounts = dir.filePath("Accounts"),
                      runtime = dir.filePath("runtime");
        QDir().mkpath(accounts);
        QDir().mkpath(runtime);
        QDir().mkpath(settings);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const quint16 port = FreeLocalPort();
        const QByteArray settingsText = QString("[main]\nbatletag=%1\nEnableWebServer=1\nserver.port=%2\ncurrent=%3\n"
                                                "depot.server=\nevents.count=1\n[EventOptions1]\nevent.type=0\n"
                                                "event.action=0\nevent.enabled=1\nevent.name=page\nWeb.IsSimple=1\n"
                                                "Web.name=wins\nTemplate.Text=<i>{ALLWIN}:{ALLLOSE}</i>\n")
                                            .arg(Q(player.BattleTag.BattleTag))
                                            .arg(port)
                                            .arg(modeIndex)
                                            .toUtf8();
        {
            QFile ini(settings + "/Settings.ini");
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(settingsText);
        }
        const QStringList listing = QDir(settings).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        TVirtualDisplay display;
        if (!display.Start(runtime)) QSKIP("Xvfb is not available (scripts/install-deps.sh installs it)");
        // The settings folder read-only for the program alone: a read-only mount of it in a
        // mount namespace of its own (permissions would not stop a program run as root).
        const QString script = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" && shift && "
                               "exec \"$@\"";
        QProcess probe;
        probe.start(unshare, {"-m", "sh", "-c", script, "sh", settings, "/bin/true"});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            QSKIP(qPrintable("no read-only mount can be made here: " + probe.readAllStandardError()));
        const QStringList folders{"--settings", settings, "--accounts", accounts};
        // The program and the calls to it (--status, --quit) see the folder read-only.
        const QStringList readOnly{unshare, "-m", "sh", "-c", script, "sh", settings};
        QProcess app;
        app.setProcessEnvironment(display.Env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;  // everything the program said
        const auto said = [&] { return output += app.readAll(); };
        app.start(unshare, readOnly.mid(1) + QStringList{program} + folders);
        QVERIFY(app.waitForStarted(5000));
        QByteArray lines;
        QVERIFY2(WaitFor([&] { return StatusOf(program, display.Env, folders, &lines, readOnly); }, 15000),
                 said().constData());
        // The counters are shown (they were blank), and the reason is said once.
        QCOMPARE(QString::fromUtf8(lines).split('\n', Qt::SkipEmptyParts).size(), 4);
        // The program speaks the language it resolves for itself (the system's, without a
        // setting): the reason is looked for in either.
        const TUiLanguage languageBefore = UiLanguage();
        QStringList readOnlyTexts;
        for (TUiLanguage l : {TUiLanguage::Russian, TUiLanguage::English}) {
            SetUiLanguage(l);
            readOnlyTexts << T(txSettingsReadOnly).arg(QDir::toNativeSeparators(settings));
        }
        SetUiLanguage(languageBefore);

        // A replay is counted in memory and served.
        const QString folder = accounts + "/1-Hero-1-111/Replays/Multiplayer";
        QDir().mkpath(folder);
        {
            QFile target(folder + "/a.StormReplay");
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(ReadAll(replay));
        }
        const int wins = player.WinState == 1, loses = player.WinState == 2;
        httplib::Client http("127.0.0.1", port);
        QVERIFY2(WaitFor(
                     [&] {
                         auto page = http.Get("/wins/");
                         return page && page->body.find(QString("<i>%1:%2</i>").arg(wins).arg(loses).toStdString()) !=
                                            std::string::npos;
                     },
                     20000),
                 said().constData());

        // selvaro --quit ends it (no dialog keeps it alive).
        QProcess quit;
        quit.setProcessEnvironment(display.Env);
        quit.start(unshare, readOnly.mid(1) + QStringList{program, "--quit"} + folders);
        QVERIFY(quit.waitForFinished(5000));
        QCOMPARE(quit.exitCode(), 0);
        QVERIFY2(app.waitForFinished(10000), "the program did not end after --quit");
        QCOMPARE(app.exitCode(), 0);
        const QString saidText = QString::fromUtf8(said());
        QCOMPARE(saidText.count(readOnlyTexts[0]) + saidText.count(readOnlyTexts[1]), 1);
        // Nothing was written there.
        QCOMPARE(QDir(settings).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), listing);
        QCOMPARE(ReadAll(settings + "/Settings.ini"), settingsText);
    }

    // A settings folder another program holds: the desktop program says who holds it in the
    // interface language of that folder's settings (English here, on a Russian system), which it
    // has not loaded yet when it says so.
    void AFolderInUseIsToldInTheFoldersLanguage() {
        const QString program = QString(SELVARO_BINARY_DIR) + "/src/selvaro";
        const QString cli = QString(SELVARO_BINARY_DIR) + "/src/selvaro-cli";
        QVERIFY2(QFile::exists(program) && QFile::exists(cli), qPrintable(program));
        QTemporaryDir dir;
        const QString settings = dir.filePath("Selvaro"), accounts = dir.filePath("Accounts"),
                      runtime = dir.filePath("runtime");
        QDir().mkpath(accounts);
        QDir().mkpath(settings);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile ini(settings + "/Settings.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[main]\nui.language=en\ndepot.server=\n");
        ini.close();
        const QStringList folders{"--settings", settings, "--accounts", accounts};

        QProcess watch;
        watch.start(cli, QStringList{"watch", "--no-server"} + folders);
        QVERIFY2(WaitFor([&] { return watch.readAllStandardOutput().contains("Ctrl-C"); }, 15000),
                 watch.readAllStandardError().constData());

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) env.insert(name, "ru_RU.UTF-8");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime);
        app.setProcessEnvironment(env);
        app.start(program, folders);
        QByteArray said;
        // The message box that follows waits for an answer: what it says is read from the console.
        const bool told = WaitFor([&] {
            said += app.readAllStandardError();
            return said.contains("\n");
        }, 15000);
        app.kill();
        app.waitForFinished(5000);
        watch.terminate();
        QVERIFY(watch.waitForFinished(10000));
        QVERIFY2(told, said.constData());
        // The English words between the folder (%1) and its holder (%2).
        const QString expected = QString::fromStdString(GetText(txFolderInUse, TUiLanguage::English)).section("%2", 0, 0).section("%1", 1);
        QVERIFY2(QString::fromUtf8(said).contains(expected + "selvaro-cli watch"), said.constData());
    }
};
SELVARO_UI_TEST(DesktopEndToEndTest)

#include "test_desktop_e2e.moc"
