// The replay info window: one replay in detail. Loading runs on a worker while the progress
// window shows; the window draws the view the core prepared (app/ReplayView.h): header with
// winner, length, takedowns and levels; pages for statistics (sortable, whole match or team
// fights), talents with icons and a tooltip panel, chat, raw scores and the draft.
#pragma once

#include "app/ReplayView.h"

#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QUrl>

#include <array>
#include <functional>
#include <vector>

class QPushButton;
class QPlainTextEdit;
class QScrollArea;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;
class QToolButton;

namespace selvaro {

class TDM;

// A column label of the statistics page that reports clicks.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TfReplayStatLine : public QFrame {
    Q_OBJECT
public:
    TfReplayStatLine(QWidget* Owner, const TPlayerView& Player, bool UseGeneral);
    void ChangeStat(const TPlayerView& Player, bool UseGeneral);

    QLabel* lHeroName;
    QLabel* lBattleTag;
    std::array<QLabel*, StatColumnCount> lValues{};  // last hits ... damage taken
    QToolButton* sbCopyBattleTag;
};

class TfReplayTalentsLine : public QFrame {
    Q_OBJECT
public:
    // Hint*: the window's tooltip panel and its labels; ShowHint places and shows it.
    TfReplayTalentsLine(QWidget* Owner, const TPlayerView& Player, std::function<void(QWidget*, int)> ShowHint,
                        std::function<void()> HideHint);

    QLabel* lHeroName;
    QLabel* lBattleTag;
    std::array<QLabel*, 7> iTiers{};
    QToolButton* sbCopyBattleTag;
    QToolButton* sbCopyTalents;
    std::array<QString, 7> TalentNames, TalentTexts;
    std::array<int, 7> TalentIndex{};
    QString TalentBuild;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    std::function<void(QWidget*, int)> FShowHint;
    std::function<void()> FHideHint;
};

class TfReplayDraftInfo : public QFrame {
    Q_OBJECT
public:
    TfReplayDraftInfo(QWidget* Owner, const TDraftView& Entry);
    QLabel* iBlueHero;
    QLabel* iRedHero;
    QLabel* pHeroName;
    QLabel* pBanMark;
};

class TfReplayInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfReplayInfo(TDM& ADM, QWidget* Parent = nullptr);

    // Loads the replay while the progress window shows, then shows it modally; a match with
    // computer players or a replay that cannot be read give their messages instead.
    void ShowModal(const QString& AReplayName);
    // Fills the window from a prepared view (all lines built anew).
    void Display(const TReplayView& View);

    // Where the tooltip panel goes for an image whose bottom centre is Anchor (window
    // coordinates): centred under it, kept left of x = 1100, flipped above the image when it
    // would pass y = 618, and never above the window's top.
    static QPoint TooltipPosition(QPoint Anchor, QSize Panel, int ImageHeight);
    // The size of the tooltip panel for the texts it holds: 320 pixels wide (wider only for a
    // text that would not fit in the window's height), as tall as the wrapped text needs.
    QSize TooltipSize() const;

    // Clicks on a statistics column label (0..6), and the whole-match / team-fight switch.
    void ClickColumn(int Column);
    void ToggleStats();
    bool UseGeneral() const { return FUseGeneral; }
    // Statistics lines in the order shown, by player index.
    std::vector<int> ShownOrder() const;

    QLabel *lWinner, *lGameTime, *lGameTimeValue, *lBlueKills, *lRedKills, *lBlueLevel, *lRedLevel;
    QTabWidget* pcAllStats;
    QWidget *tsStats, *tsTalents, *tsGameChat, *tsRawStats, *tsDraft;
    QFrame* pStatsHeader;
    std::array<TClickLabel*, StatColumnCount> lColumns{};
    QPushButton* bStats;
    QFrame* pTalentsHeader;
    QLabel* lWrongBuild;
    QPlainTextEdit* mChat;
    QTreeWidget* lvStats;
    QScrollArea* sbDraft;
    QFrame* pTalentToolTip;
    QLabel* lTalentName;
    QLabel* lTalentToolTip;
    std::vector<TfReplayStatLine*> StatPanels;
    std::vector<TfReplayTalentsLine*> TalentPanels;
    std::vector<TfReplayDraftInfo*> DraftPanels;

protected:
    void leaveEvent(QEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;

private:
    void SetLocalize();
    void ClearLines();
    void LayOutStats();
    void ShowHint(QWidget* Image, int Tier);

    TDM& DM;
    TReplayView FView;
    bool FUseGeneral = true;
    int FSortColumn = -1;
    TSortState FSortState = TSortState::None;
    QVBoxLayout* FStatsLines;
    QVBoxLayout* FTalentsLines;
    QVBoxLayout* FDraftLines;
};

// The program's data module (game-data cache), made on first use from the settings and
// brought up to date with them at every call.
TDM& DataModule();
// Opens the viewer for a replay (see-replay command, a replay dropped on the main window).
void ShowReplayInfo(QWidget* Parent, const QString& ReplayName);

// The see-replay command: a file dialog (opening in the folder of the replay chosen last),
// then the viewer for the chosen file.
void SeeReplayCommand(QWidget* Parent);
// Makes Window accept dropped files: exactly one dropped file opens the viewer for it; more
// than one is ignored.
void InstallReplayDropTarget(QWidget* Window);
// What a drop on the main window does: exactly one local file opens the viewer for it (once
// the drop has ended); returns whether it will.
bool OpenDroppedFiles(QWidget* Window, const QList<QUrl>& Urls);

// A window colour given as a Windows colour value (blue, green, red from the high byte down).
QColor WinColor(uint32_t BGR);

} // namespace selvaro
