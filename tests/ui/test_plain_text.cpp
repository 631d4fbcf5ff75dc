// Text from outside the program shown as written in every window: a replay whose player and
// hero names are markup opened in the viewer, every label of the windows deciding its text
// format instead of guessing it, and the tooltip and message helpers.
#include "UiFixture.h"
#include "UiTest.h"

#include "ReplayCopy.h"
#include "app/uMain.h"
#include "services/uDM.h"
#include "ui/UiCommon.h"
#include "ui/uConditionEditor.h"
#include "ui/uDownload.h"
#include "ui/uHistory.h"
#include "ui/uMainWindow.h"
#include "ui/uReplayInfo.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <stdexcept>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {

// A picture that is no picture: a window reading it as markup reads /dev/zero until the
// memory runs out.
const QString cMarkup = QStringLiteral("<img src='/dev/zero'>");

// Versioned bytes with the blob Old (its type byte, length and text) replaced by New.
void ReplaceVersionedBlob(std::vector<uint8_t>& Data, const std::string& Old, const std::string& New) {
    const auto blob = [](const std::string& Text) {
        if (Text.size() >= 64) throw std::invalid_argument("blob too long for a one-byte length");
        std::vector<uint8_t> bytes{0x02, static_cast<uint8_t>(Text.size() << 1)};  // blob, length
        bytes.insert(bytes.end(), Text.begin(), Text.end());
        return bytes;
    };
    const std::vector<uint8_t> from = blob(Old), to = blob(New);
    const auto at = std::search(Data.begin(), Data.end(), from.begin(), from.end());
    if (at == Data.end()) throw std::runtime_error("no blob " + Old);
    const auto offset = at - Data.begin();
    Data.erase(at, at + static_cast<long>(from.size()));
    Data.insert(Data.begin() + offset, to.begin(), to.end());
}

// The labels of Window (its dialogs included) that guess whether their text is markup,
// each as "name: text"; the labels inside Qt's own dialogs are theirs.
QStringList LabelsLeftToGuess(QWidget* Window) {
    QStringList guessing;
    for (QLabel* l : Window->findChildren<QLabel*>()) {
        bool qtDialog = false;
        for (QWidget* w = l->parentWidget(); w && w != Window; w = w->parentWidget())
            qtDialog = qtDialog || qobject_cast<QMessageBox*>(w);
        if (!qtDialog && l->textFormat() == Qt::AutoText) guessing << l->objectName() + ": " + l->text();
    }
    return guessing;
}

} // namespace

class PlainTextTest : public QObject {
    Q_OBJECT
private slots:
    // A shared replay with the second player's name and hero name (shown when there is no game
    // data) replaced by markup, opened as the user opens it: every place shows the markup as
    // text, and the window is drawn (before, it read /dev/zero into memory until it aborted).
    void MarkupInAReplayShowsAsWrittenInTheViewer() {
        const std::string source = SELVARO_SHARED_DIR "/replays/HanamuraSL1_89566.StormReplay";
        if (!QFile::exists(Q(source))) QSKIP("shared replay not found");
        TTempSettings folder;
        std::vector<uint8_t> details = testing::ReadInnerFile(source, "replay.details");
        ReplaceVersionedBlob(details, "AngryLobster", S(cMarkup));
        ReplaceVersionedBlob(details, "The Butcher", S(cMarkup));
        const QString file = folder.File("crafted.StormReplay");
        testing::WriteBytes(S(file), testing::ReplayWithInnerFiles(source, {{"replay.details", details}}));

        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo w(dm);
        QStringList heroNames, formats, message;
        QString rawHeader, chat;
        bool drawn = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                message << box->text();
                box->button(QMessageBox::Ok)->click();
            }
            if (modal != &w || drawn) return;
            for (auto* line : w.StatPanels) heroNames << line->lHeroName->text();
            for (auto* line : w.TalentPanels) heroNames << line->lHeroName->text();
            for (QLabel* l : {w.StatPanels[1]->lHeroName, w.TalentPanels[1]->lHeroName})
                if (l->textFormat() != Qt::PlainText) formats << l->objectName();
            rawHeader = w.lvStats->headerItem()->text(2);
            chat = w.mChat->toPlainText();
            for (QWidget* page : {w.tsStats, w.tsTalents, w.tsGameChat, w.tsRawStats}) {
                w.pcAllStats->setCurrentWidget(page);
                w.grab();
            }
            drawn = true;
            w.accept();
        });
        poll.start();
        w.ShowModal(file);
        poll.stop();
        QVERIFY2(message.isEmpty(), qPrintable(message.join('\n')));
        QVERIFY(drawn);
        QCOMPARE(heroNames.size(), 20);
        QCOMPARE(heroNames.count(cMarkup), 2);  // the second player's line on both pages
        QVERIFY2(formats.isEmpty(), qPrintable(formats.join(", ")));
        QCOMPARE(rawHeader, cMarkup);
        // The player's chat line names the hero and the player.
        QVERIFY2(chat.contains("[" + cMarkup + " - " + cMarkup + "] - wtf"), qPrintable(chat));
    }

    // Every label of the windows shows its text as written unless it was made rich on purpose
    // (and then escapes what comes from outside): none is left to guess.
    void NoLabelGuessesWhetherItsTextIsMarkup() {
        TTempSettings folder;
        TQtMainThread mainThread;
        TMainController controller(mainThread);
        TfMain main(controller);  // with its event editors, options and About window
        TfHistoryView history(nullptr, false);
        TfConditionEditor conditions;
        TfDownload progress;
        TDM dm(folder.Path() + "/Cache.sdb", folder.Path() + "/Cache");
        TfReplayInfo viewer(dm);
        TReplayView view;
        TPlayerView player;
        player.Hero = player.BattleTag = S(cMarkup);
        TTalentView talent;
        talent.Tier = 1;
        talent.Talent = talent.Name = talent.Tooltip = S(cMarkup);
        player.Talents[0] = talent;
        view.Players = {player};
        view.Draft.push_back({"Hero", S(cMarkup), 0, true, "p.dds", {}});
        viewer.Display(view);
        for (QWidget* w : std::initializer_list<QWidget*>{&main, &history, &conditions, &progress, &viewer}) {
            const QStringList guessing = LabelsLeftToGuess(w);
            QVERIFY2(guessing.isEmpty(), qPrintable(w->objectName() + ": " + guessing.join(" | ")));
        }
        QVERIFY(!viewer.findChildren<QLabel*>().isEmpty());
    }

    // Tooltips and message boxes: text that looks like markup comes out as written.
    void ToolTipsAndMessagesShowMarkupAsWritten() {
        const struct {
            QString Text;
            QString ToolTip;
        } cases[] = {
            {"Replays/Match 1.StormReplay", "Replays/Match 1.StormReplay"},  // no markup: kept
            {"a < b", "a < b"},
            {cMarkup, "<p style='white-space:pre-wrap'>&lt;img src='/dev/zero'&gt;</p>"},
            {"<b>x</b>\ny & z", "<p style='white-space:pre-wrap'>&lt;b&gt;x&lt;/b&gt;\ny &amp; z</p>"},
        };
        for (const auto& c : cases) QCOMPARE(PlainToolTip(c.Text), c.ToolTip);

        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        WithModal([&] { answer = PlainMessage(nullptr, QMessageBox::Question, "t", cMarkup, QMessageBox::Yes | QMessageBox::No); },
                  [&](QWidget* W) {
                      auto* box = qobject_cast<QMessageBox*>(W);
                      QVERIFY(box);
                      shown = box->text();
                      format = box->textFormat();
                      box->button(QMessageBox::No)->click();
                  });
        QCOMPARE(shown, cMarkup);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(answer, QMessageBox::No);
    }
};
SELVARO_UI_TEST(PlainTextTest)

#include "test_plain_text.moc"
