// The options dialog and the About window driven through their widgets, and the local
// socket that keeps one program per settings folder.
#include "UiFixture.h"
#include "UiTest.h"

#include "CASCWriter.h"
#include "app/uMain.h"
#include "gamedata/CASCStorage.h"
#include "ui/UiCommon.h"
#include "services/Updater.h"
#include "ui/uAbout.h"
#include "ui/uMainWindow.h"
#include "ui/uOptions.h"
#include "ui/uSingleInstance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>

#include <atomic>
#include <thread>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

struct TOptionsFixture {
    TOptionsFixture() : Controller(MainThread), Options(Controller) { Options.show(); }
    ~TOptionsFixture() { Controller.Shutdown(); }
    QLineEdit* Port() { return Child<QLineEdit>(&Options, "eServerSocket"); }

    TTempSettings Folder;
    TQtMainThread MainThread;
    TMainController Controller;
    TfOptions Options;
};

// A port nobody listens on right now.
uint16_t FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class OptionsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void ChecksGoStraightIntoSettings() {
        TOptionsFixture f;
        QCOMPARE(f.Options.windowTitle(), T(90));
        auto* tray = Child<QCheckBox>(&f.Options, "cbMinimizeToTray");
        auto* updates = Child<QCheckBox>(&f.Options, "cbAutoUpdate");
        QCOMPARE(tray->isChecked(), Settings.MinimizeToTray);
        tray->click();
        QCOMPARE(Settings.MinimizeToTray, tray->isChecked());
        updates->click();
        QCOMPARE(Settings.Autoupdates, updates->isChecked());
        QVERIFY(!f.Port()->isEnabled());  // the server is off
    }

    void PortFieldTakesDigitsOnly() {
        TOptionsFixture f;
        QLineEdit* port = f.Port();
        QCOMPARE(port->text(), QString("7531"));
        port->setEnabled(true);
        port->end(false);
        QTest::keyClicks(port, "a-");
        QCOMPARE(port->text(), QString("7531"));
        // Clearing leaves "1", selected, and the port 1.
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(Settings.ServerPort, 753);
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QString("1"));
        QCOMPARE(port->selectedText(), QString("1"));
        QCOMPARE(Settings.ServerPort, 1);
        QTest::keyClicks(port, "8080");
        QCOMPARE(port->text(), QString("8080"));
        QCOMPARE(Settings.ServerPort, 8080);
        QCOMPARE(f.Controller.WebServer().DefaultPort(), 8080);
    }

    void ServerThatCannotListenSaysWhy() {
        TOptionsFixture f;
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress("127.0.0.1"), 0));
        Settings.ServerPort = blocker.serverPort();
        f.Options.ApplySettings();
        auto* use = Child<QCheckBox>(&f.Options, "cbUseWebServer");
        auto* error = Child<QLabel>(&f.Options, "lServerError");
        use->click();
        QVERIFY(!f.Controller.WebServer().Active());
        // A port another program holds is not the user's choice to go without pages: the
        // option stays on (and is saved so), the window says why.
        QVERIFY(Settings.UseWebServer);
        QVERIFY(use->isChecked());
        QVERIFY(error->isVisible());
        QVERIFY2(error->text().startsWith(T(1)) && error->text().contains(QString::number(blocker.serverPort())),
                 qPrintable(error->text()));
        QVERIFY(!f.Controller.ServerState().Problem.empty());

        // The port is free again: the next try (every few seconds) starts the server, and the
        // message goes.
        blocker.close();
        QVERIFY(f.Controller.TryUpdateServer());
        QVERIFY(f.Controller.WebServer().Active());
        f.Options.ShowServerState();
        QVERIFY(!error->isVisible());
        f.Controller.WebServer().Deactivate();
        use->click();
        QVERIFY(!Settings.UseWebServer);

        // A free port: the server starts and the message goes.
        Settings.ServerPort = FreePort();
        f.Options.ApplySettings();
        use->click();
        QVERIFY(f.Controller.WebServer().Active());
        QVERIFY(!error->isVisible());
        // Switching the option off leaves the running server alone.
        use->click();
        QVERIFY(!Settings.UseWebServer);
        QVERIFY(f.Controller.WebServer().Active());
    }

    void LanguageChoice() {
        TOptionsFixture f;
        auto* list = Child<QComboBox>(&f.Options, "cbInGameRes");
        QCOMPARE(list->count(), 13);
        // Nothing chosen: automatic, which names the language it means (no client here: the
        // interface language's).
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(list->currentText(), T(txAutomatic) + " (Русский)");
        int changes = 0;
        Settings.OnIGLChange = [&](const std::string&) { ++changes; };
        list->setCurrentIndex(list->findText("Deutsch"));
        QCOMPARE(Settings.InGameLocalization(), std::string("deDE"));
        QCOMPARE(changes, 1);
        list->setCurrentIndex(list->findText("Deutsch"));
        QCOMPARE(changes, 1);
        list->setCurrentIndex(list->findText("한국어"));
        QCOMPARE(Settings.InGameLocalization(), std::string("koKR"));
        list->setCurrentIndex(0);
        QCOMPARE(Settings.InGameLocalization(), std::string());
        QCOMPARE(Settings.GameTextLanguage(), std::string("ruRU"));
        Settings.OnIGLChange = nullptr;

        // The game client's language, from its settings beside the accounts folder.
        f.Folder.Write("Variables.txt", "localeidtext=frFR\n");
        f.Options.ApplySettings();
        QCOMPARE(list->currentText(), T(txAutomatic) + " (Français)");
        QCOMPARE(Settings.GameTextLanguage(), std::string("frFR"));
    }

    // The interface language: "as in the system" (naming the system's language), Russian or
    // English; a choice other than the language in force says it applies at the next start.
    // The game-data server is a field of its own, and a button closes the dialog.
    void InterfaceLanguageCacheServerAndClose() {
        // As a program starts: the language in force is the system's, no choice stored.
        const TUiLanguage before = UiLanguage();
        SetUiLanguage(SystemUiLanguage());
        struct TRestore {
            TUiLanguage L;
            ~TRestore() { SetUiLanguage(L); }
        } restoreLanguage{before};
        TOptionsFixture f;
        auto* list = Child<QComboBox>(&f.Options, "cbUiLanguage");
        auto* restart = Child<QLabel>(&f.Options, "lUiLanguageRestart");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY2(list->itemText(0).startsWith(T(txAsInTheSystem)), qPrintable(list->itemText(0)));
        const QString system = SystemUiLanguage() == TUiLanguage::Russian ? QString("Русский") : QString("English");
        QVERIFY2(list->itemText(0).contains(system), qPrintable(list->itemText(0)));
        QVERIFY(!restart->isVisible());

        const QString other = UiLanguage() == TUiLanguage::Russian ? QString("English") : QString("Русский");
        list->setCurrentIndex(list->findText(other));
        QCOMPARE(Q(Settings.UiLanguage), other == "English" ? QString("en") : QString("ru"));
        QVERIFY(restart->isVisible());
        QCOMPARE(restart->text(), T(txLanguageAfterRestart));
        list->setCurrentIndex(list->findText(other == "English" ? QString("Русский") : QString("English")));
        QVERIFY(!restart->isVisible());
        list->setCurrentIndex(0);
        QCOMPARE(Settings.UiLanguage, std::string());
        Settings.UiLanguage = "en";
        f.Options.ApplySettings();
        QCOMPARE(list->currentText(), QString("English"));
        Settings.UiLanguage.clear();

        auto* cache = Child<QLineEdit>(&f.Options, "eCacheServer");
        QCOMPARE(cache->text(), Q(Settings.CacheServer));
        cache->clear();
        QTest::keyClicks(cache, " http://127.0.0.1:8080/data/ ");
        QCOMPARE(Settings.CacheServer, std::string("http://127.0.0.1:8080/data/"));
        Settings.CacheServer = "https://example.org/";
        f.Options.ApplySettings();
        QCOMPARE(cache->text(), QString("https://example.org/"));
        Settings.CacheServer.clear();

        auto* close = Child<QPushButton>(&f.Options, "bClose");
        QCOMPARE(close->text(), T(87));
        QVERIFY(f.Options.isVisible());
        close->click();
        QVERIFY(!f.Options.isVisible());
    }

    // Qt's own dialogs speak the interface language: with the Russian translations installed
    // the standard buttons are Russian, and English takes them away again.
    void QtStandardDialogsFollowTheLanguage() {
        const auto cancelText = [] {
            QDialogButtonBox box(QDialogButtonBox::Cancel);
            return box.button(QDialogButtonBox::Cancel)->text();
        };
        const QString untranslated = cancelText();
        if (!InstallQtTranslations(*qApp, TUiLanguage::Russian))
            QSKIP("Qt's Russian translations are not installed (qt6-translations-l10n)");
        const QString russian = cancelText();
        QVERIFY(InstallQtTranslations(*qApp, TUiLanguage::English));
        QCOMPARE(cancelText(), untranslated);
        QVERIFY2(russian.contains(QString("Отмена")), qPrintable(russian));
    }

    void FolderThatIsNotAnInstallationKeepsTheOldOne() {
        TOptionsFixture f;
        Settings.ReleaseDir = "/games/old";
        f.Options.ApplySettings();
        auto* edit = Child<QLineEdit>(&f.Options, "eHotSReleaseData");
        auto* reset = Child<QToolButton>(&f.Options, "bResetReleaseData");
        QVERIFY(reset->isVisible());
        const QString notAGame = f.Folder.File("not-a-game");
        QDir().mkpath(notAGame);
        QString message;
        WithModals([&] { Child<QToolButton>(&f.Options, "bSelectRelease")->click(); },
                   {[&](QWidget* w) { ChooseInFileDialog(qobject_cast<QFileDialog*>(w), notAGame); },
                    [&](QWidget* w) {
                        auto* box = qobject_cast<QMessageBox*>(w);
                        QVERIFY(box);
                        message = box->text();
                        box->accept();
                    }});
        QVERIFY2(message.startsWith(T(txNoGameInstallation)), qPrintable(message));
        QCOMPARE(Settings.ReleaseDir, std::string("/games/old"));
        QCOMPARE(edit->text(), QString("/games/old"));

        // A broken storage: its own error text is shown.
        f.Folder.Write("broken/.build.info", "garbage");
        QString broken;
        AnswerMessageBox([&] { QVERIFY(!f.Options.ChooseReleaseFolder(f.Folder.File("broken"))); }, QMessageBox::Ok,
                         &broken);
        QVERIFY2(broken.startsWith(T(txNoGameInstallation)), qPrintable(broken));
        QCOMPARE(Settings.ReleaseDir, std::string("/games/old"));

        reset->click();
        QCOMPARE(Settings.ReleaseDir, std::string());
        QVERIFY(!reset->isVisible());
    }

    // The installations found on the machine (Wine prefixes included) are offered below the
    // folder; without a chosen folder the first one is in use and the empty field says so.
    void FoundInstallationsAreOffered() {
        TOptionsFixture f;
        const std::string game = f.Folder.Path() + "/prefix/drive_c/Program Files (x86)/Heroes of the Storm";
        test::TCASCWriter w;
        w.AddFile("mods/core.stormmod/base.stormdata/GameData/GameData.xml", "<Catalog/>");
        w.Build(game);
        const std::string gone = f.Folder.Path() + "/other-prefix/drive_c/Games/Heroes of the Storm";
        Settings.ReleaseDir.clear();
        f.Options.ApplySettings();
        f.Options.SetFoundInstallations({{game, "Wine prefix $WINEPREFIX"}, {gone, "Bottles bottle Games"}});
        std::vector<std::unique_ptr<TCASCStorage>> handed;
        f.Options.OnStorageChosen = [&](std::unique_ptr<TCASCStorage> s) { handed.push_back(std::move(s)); };

        auto* list = Child<QComboBox>(&f.Options, "cbFoundInstallations");
        auto* edit = Child<QLineEdit>(&f.Options, "eHotSReleaseData");
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 2);
        QVERIFY(list->itemText(0).contains("Wine prefix $WINEPREFIX"));
        QCOMPARE(list->currentIndex(), 0);
        QVERIFY(edit->text().isEmpty());
        QVERIFY2(edit->placeholderText().startsWith(T(174)) && edit->placeholderText().endsWith(Q(game)),
                 qPrintable(edit->placeholderText()));

        // An entry that is no installation (any more): the reason, and nothing changes.
        QString message;
        AnswerMessageBox(
            [&] {
                list->setCurrentIndex(1);
                emit list->activated(1);
            },
            QMessageBox::Ok, &message);
        QVERIFY2(message.startsWith(T(txNoGameInstallation)), qPrintable(message));
        QVERIFY(handed.empty());
        QCOMPARE(Settings.ReleaseDir, std::string());
        QCOMPARE(list->currentIndex(), 0);

        // Choosing the found installation opens it, hands it over and stores the folder.
        emit list->activated(0);
        QCOMPARE(handed.size(), size_t(1));
        QVERIFY(handed.front() != nullptr);
        QCOMPARE(Settings.ReleaseDir, game);
        QCOMPARE(edit->text(), Q(game));
        QVERIFY(edit->placeholderText().isEmpty());
        QCOMPARE(list->currentIndex(), 0);

        // A folder chosen elsewhere: no entry is marked; nothing found hides the list.
        Settings.ReleaseDir = "/games/elsewhere";
        f.Options.ApplySettings();
        QCOMPARE(list->currentIndex(), -1);
        f.Options.SetFoundInstallations({});
        QVERIFY(!list->isVisible());
    }

    void AboutKeepsTheErrorList() {
        TTempSettings folder;
        TfAbout about;
        // The version of the running program heads it.
        QCOMPARE(Child<QLabel>(&about, "lVersion")->text(), "Selvaro " + Q(ProgramFileVersion()));
        about.AddError("a.StormReplay: bad");
        about.AddError("b.StormReplay: worse");
        QCOMPARE(Child<QPlainTextEdit>(&about, "mErrors")->toPlainText(), QString("a.StormReplay: bad\nb.StormReplay: worse"));
        // Without a contact address there is no line asking to write to one; with one it shows.
        const std::string contact = ContactAddress();
        auto* email = Child<QLineEdit>(&about, "eEmail");
        SetContactAddress("");
        about.SetLocalize();
        about.show();
        QVERIFY(!email->isVisible());
        SetContactAddress("bugs@example.net");
        about.SetLocalize();
        QVERIFY(email->isVisible());
        QCOMPARE(email->text(), QString("bugs@example.net"));
        SetContactAddress(contact);
        QTimer::singleShot(0, [&] { Child<QPushButton>(&about, "bClose")->click(); });
        QCOMPARE(about.exec(), int(QDialog::Accepted));
        QCOMPARE(about.Errors().count('\n'), 1);
    }
};
SELVARO_UI_TEST(OptionsDialogTest)

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void SecondStartReachesTheFirst() {
        QTemporaryDir dir;
        const QString name = TSingleInstance::ServerName(dir.path());
        QCOMPARE(TSingleInstance::ServerName(dir.path() + "/"), name);
        QVERIFY(name != TSingleInstance::ServerName(dir.path() + "/other"));

        TSingleInstance first;
        QVERIFY(first.Listen(name));
        QSignalSpy shown(&first, &TSingleInstance::ShowRequested);
        QSignalSpy quit(&first, &TSingleInstance::QuitRequested);
        // The second program would ask from a process of its own; a thread stands in.
        auto ask = [&](const QByteArray& command) {
            std::atomic<bool> done{false};
            bool answered = false;
            std::thread t([&] {
                answered = TSingleInstance::Send(name, command);
                done = true;
            });
            for (int i = 0; i < 500 && !done; ++i) QTest::qWait(10);
            t.join();
            return answered;
        };
        TSingleInstance second;
        QVERIFY(!second.Listen(name));
        QVERIFY(ask("show"));
        QCOMPARE(shown.count(), 1);
        QVERIFY(ask("quit"));
        QCOMPARE(quit.count(), 1);
        QCOMPARE(shown.count(), 1);
    }

    void LeftoverSocketIsTakenOverAndUnknownCommandsIgnored() {
        QTemporaryDir dir;
        const QString name = dir.filePath("selvaro-test");
        {
            QFile leftover(name);  // what a crashed program leaves behind
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        TSingleInstance instance;
        QVERIFY(instance.Listen(name));
        QSignalSpy shown(&instance, &TSingleInstance::ShowRequested);
        bool answered = true;
        std::atomic<bool> done{false};
        std::thread t([&] {
            answered = TSingleInstance::Send(name, "format c:", 1000);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
        t.join();
        QVERIFY(!answered);
        QCOMPARE(shown.count(), 0);
        QVERIFY(!TSingleInstance::Send(dir.filePath("nobody-here"), "show", 200));
    }

    void MainWindowComesBackOnShow() {
        TTempSettings folder;
        TQtMainThread mainThread;
        TMainController controller(mainThread);
        TfMain window(controller);
        TSingleInstance instance;
        QVERIFY(instance.Listen(folder.File("instance")));
        connect(&instance, &TSingleInstance::ShowRequested, &window, &TfMain::ShowFromTray);
        window.hide();
        std::atomic<bool> done{false};
        std::thread t([&] {
            TSingleInstance::Send(folder.File("instance"), "show");
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load() && window.isVisible(), 5000);
        t.join();
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    }
};
SELVARO_UI_TEST(SingleInstanceTest)

#include "test_options.moc"
