// The real desktop program under a virtual X server: started on a fresh settings folder
// with one page event and one text action, it counts a real replay copied into the
// accounts folder into its counter lines, the text file and the page; a second start
// only brings the first to the front; SIGTERM ends it through the normal shutdown.
#include "UiFixture.h"
#include "UiTest.h"

#include "params/IniFile.h"
#include "replay/StormReplay.h"
#include "replay/StormReplayStatistic.h"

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
        ini.write(QString("[main]\nbatletag=%1\nEnableWebServer=1\nserver.port=%2\ncurrent=%3\nMinimizeToTray=1\n"
                          "events.count=2\n"
                          "[EventOptions1]\nevent.type=1\nevent.action=0\nevent.enabled=1\nevent.name=file\n"
                          "Template.Text=W{CURWIN} L{CURLOSE}\nFile.Output=%4\nFile.Append=0\n"
                          "[EventOptions2]\nevent.type=0\nevent.action=0\nevent.enabled=1\nevent.name=page\n"
                          "Web.IsSimple=1\nWeb.name=wins\nTemplate.Text=<i>{ALLWIN}:{ALLLOSE}</i>\n")
                      .arg(Q(player.BatleTag.BattleTag))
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
        QVERIFY2(ReadAll(settings + "/Settings.ini").contains(QByteArray::fromStdString(player.BatleTag.BattleTag)),
                 ReadAll(settings + "/Settings.ini").constData());
        QVERIFY(ReadAll(settings + "/Log.txt").startsWith("["));
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
};
SELVARO_UI_TEST(DesktopEndToEndTest)

#include "test_desktop_e2e.moc"
