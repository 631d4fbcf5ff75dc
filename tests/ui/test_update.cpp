// The desktop update command against a local stand-in of the update server: the start-up
// timer's templates and first page, the update button's answers, the question with both
// versions, and the signed download replacing a copy of a small program (never the tests).
#include "UiFixture.h"
#include "UiTest.h"
#include "UpdateFixtures.h"

#include "app/uMain.h"
#include "services/Updater.h"
#include "ui/uDownload.h"
#include "ui/uMainWindow.h"
#include "ui/uUpdate.h"

#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

namespace fs = std::filesystem;
using namespace selvaro;
using namespace selvaro::test;
using namespace selvaro::uitest;

namespace {
// Answers every message box that opens while it lives: questions with Answer, others with
// OK; remembers their texts. The progress window is left alone.
class TBoxAnswerer {
public:
    explicit TBoxAnswerer(QMessageBox::StandardButton Answer) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this, Answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            Texts << box->text();
            if (auto* b = box->button(Answer)) b->click();
            else box->button(QMessageBox::Ok)->click();
        });
        FTimer.start();
    }
    QStringList Texts;

private:
    QTimer FTimer;
};

struct TUpdateFixture {
    TTempSettings Folder;
    TTestKey Key;
    TUpdateServerStandIn Server;
    TQtMainThread MainThread;
    TMainController Controller{MainThread};
    QWidget Window;
    TUpdateCommand* Command = new TUpdateCommand(&Window, Controller);
    std::string Exe;
    std::vector<std::string> Restarted;

    TUpdateFixture() {
        Settings.UpdateServer = Server.Base();
        Settings.UpdateFallback = "";
        Settings.UpdatePublicKey = Key.PublicKeyLine();
        Settings.ServerPort = static_cast<uint16_t>(UnusedPort());  // the first page switches the server on
        fs::create_directories(PathOf(Folder.Path()) / "bin");
        Exe = PathText(PathOf(Folder.Path()) / "bin" / "selvaro");
        fs::copy_file("/bin/true", PathOf(Exe));
        Command->ExecutablePath = Exe;
        Command->Restart = [this](const std::string& E) { Restarted.push_back(E); };
        Command->InstalledPack = "/nonexistent/simple.cab";
    }
    // One template in the settings folder, so that the template step has nothing to do.
    void HaveTemplates() {
        const fs::path t = PathOf(Folder.Path()) / "mine";
        fs::create_directories(t);
        std::ofstream(t / "info.ini") << "[main]\ntitle=Mine\n";
        Settings.ReloadTemplateList();
    }
};
} // namespace

class UpdateCommandTest : public QObject {
    Q_OBJECT
private slots:
    void StartupTimerInstallsTemplatesEvenWithAutomaticUpdatesOff() {
        TUpdateFixture f;
        Settings.Autoupdates = false;
        const std::string pack = MakeCabinet({{"selvaro-bar/info.ini", "[main]\ntitle=Bar\n"},
                                              {"other/info.ini", "[main]\ntitle=Other\n"}});
        f.Server.SetSigned("simple.cab", pack, f.Key);
        f.Server.Set("/updater/", "99.0.0.0");
        f.Command->Start();
        QVERIFY(f.Command->Timer()->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(Settings.TemplateList.Count(), 2, 10000);
        QTRY_VERIFY(!f.Command->Download().isVisible());
        QVERIFY(!f.Command->Timer()->isActive());  // one tick only
        // One page on the root with the default template; the server is on.
        QCOMPARE(Settings.Events.Count(), 1);
        auto* page = dynamic_cast<TWebTemplate*>(Settings.Events.Item(0)->Action.get());
        QVERIFY(page && page->Hard && page->Hard->Info());
        QCOMPARE(QString::fromStdString(page->Hard->Info()->UniqueName), QString("selvaro-bar"));
        QVERIFY(Settings.UseWebServer);
        // Automatic updates are off: no version was asked for.
        for (const auto& p : f.Server.Paths()) QVERIFY2(p != "/updater/", p.c_str());
    }

    void ButtonWithTheSameVersionSaysNoUpdates() {
        TUpdateFixture f;
        f.HaveTemplates();
        f.Server.Set("/updater/", ProgramFileVersion() + "\r\n");
        TBoxAnswerer answers(QMessageBox::Ok);
        f.Command->Run(true);
        QCOMPARE(answers.Texts, QStringList{T(0)});
        QVERIFY(f.Restarted.empty());

        // Both locations down: still "no updates", with the reason.
        Settings.UpdateServer = "http://127.0.0.1:" + std::to_string(UnusedPort());
        Settings.UpdateFallback = "http://127.0.0.1:" + std::to_string(UnusedPort());
        f.Command->Run(true);
        QCOMPARE(answers.Texts.size(), 2);
        QVERIFY(answers.Texts[1].startsWith(T(0)));
        // From the timer a failing check says nothing.
        f.Command->Run(false);
        QCOMPARE(answers.Texts.size(), 2);
        // No server set at all: it says so, and nothing is asked.
        Settings.UpdateServer.clear();
        Settings.UpdateFallback.clear();
        const size_t asked = f.Server.Paths().size();
        f.Command->Run(true);
        QCOMPARE(answers.Texts.size(), 3);
        QCOMPARE(answers.Texts[2], T(txNoUpdateServer));
        QCOMPARE(f.Server.Paths().size(), asked);
    }

    void NewVersionIsAskedForAndInstalledOnlyWithYes() {
        TUpdateFixture f;
        f.HaveTemplates();
        f.Server.SetRelease("99.1.0.0", DesktopUpdateName, "#!/bin/sh\necho new\n", f.Key);
        {
            TBoxAnswerer no(QMessageBox::No);
            f.Command->Run(true);
            QCOMPARE(no.Texts.size(), 1);
            QVERIFY(no.Texts[0].contains(QString::fromStdString(ProgramFileVersion())));
            QVERIFY(no.Texts[0].contains("99.1.0.0"));
        }
        QVERIFY(f.Restarted.empty());
        for (const auto& p : f.Server.Paths()) QVERIFY(p.find("/download/") == std::string::npos);

        TBoxAnswerer yes(QMessageBox::Yes);
        f.Command->Run(false);  // the timer with automatic updates on
        QCOMPARE(yes.Texts.size(), 1);
        QCOMPARE(f.Restarted, std::vector<std::string>{f.Exe});
        QCOMPARE(QString::fromStdString(ReadWholeFile(f.Exe).value_or("")), QString("#!/bin/sh\necho new\n"));
        QVERIFY(fs::exists(PathOf(f.Exe + ".old")));
    }

    void BadSignatureReplacesNothing() {
        TUpdateFixture f;
        f.HaveTemplates();
        f.Server.Set("/updater/", "99.1.0.0");
        f.Server.Set(std::string("/updater/download/") + DesktopUpdateName, "#!/bin/sh\necho evil\n");
        f.Server.Set(std::string("/updater/download/") + DesktopUpdateName + ".minisig",
                     f.Key.SignRelease("#!/bin/sh\necho new\n", DesktopUpdateName, "99.1.0.0"));
        const auto before = ReadWholeFile(f.Exe);
        TBoxAnswerer yes(QMessageBox::Yes);
        f.Command->Run(true);
        QCOMPARE(yes.Texts.size(), 2);  // the question, then the refusal
        QVERIFY2(yes.Texts[1].contains("does not match its signature"), qPrintable(yes.Texts[1]));
        QVERIFY(f.Restarted.empty());
        QVERIFY(ReadWholeFile(f.Exe) == before);
        QVERIFY(!fs::exists(PathOf(f.Exe + ".old")));
    }
};
SELVARO_UI_TEST(UpdateCommandTest)

#include "test_update.moc"
