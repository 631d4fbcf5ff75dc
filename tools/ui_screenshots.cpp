// Renders every window of the desktop program with a few sample events into PNG files, so
// that their look can be checked without a desktop: ui_screenshots OUTPUT_FOLDER [ru|en]
// (run with QT_QPA_PLATFORM=offscreen; scripts/screenshots.sh does). In English the files
// are named NAME_en.png.
#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "ui/UiCommon.h"
#include "ui/uAbout.h"
#include "ui/uConditionEditor.h"
#include "ui/uMainWindow.h"
#include "ui/uOptions.h"
#include "ui/uTemplateParams.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

using namespace selvaro;

namespace {

// Save() and L() read both globals, so main() sets them before it builds the sample or opens a
// window.
QString gOut;
bool gEnglish = false;

// The sample's own words in the language shown.
const char* L(const char* Russian, const char* English) { return gEnglish ? English : Russian; }

// Writes what the widget looks like right now as NAME.png, or NAME_en.png in English. A failed
// write is only reported on stderr, and the run goes on to the next window.
void Save(QWidget* W, const char* Name) {
    // Lets pending layout and repaint events run first; otherwise the picture could show the state
    // before the last selection or resize.
    QApplication::processEvents();
    const QString file = QDir(gOut).filePath(QString(Name) + (gEnglish ? "_en" : "") + ".png");
    if (!W->grab().save(file)) std::fprintf(stderr, "ui_screenshots: cannot write %s\n", qPrintable(file));
    else std::printf("%s\n", qPrintable(file));
}

// Creates the parent folders first, because QFile does not; an existing file is overwritten.
void Write(const QString& Path, const QByteArray& Content) {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile f(Path);
    if (f.open(QIODevice::WriteOnly)) f.write(Content);
}

// Builds one condition of a tree. Sub is taken by value and moved, so nested Node() calls can
// spell out a whole tree in one expression.
TCustomCondition Node(TOperationType Op, TEventExtension Ext, int32_t Value = 0, std::vector<TCustomCondition> Sub = {}) {
    TCustomCondition c;
    c.Operation = Op;
    c.EventExtension = Ext;
    c.EventValue = Value;
    c.SubConditions = std::move(Sub);
    return c;
}

// Fills the global Settings with one template and four events. Their order matters: main() picks
// them by index, 1 for the template page and 3 for the nested condition.
void SampleSettings(const QString& Folder) {
    Write(Folder + "/overlay/info.ini",
          "[main]\ntitle=Оверлей для трансляции\ntitle.en=Stream overlay\nTemplateFile=page.html\nTemplateParamCount=5\n"
          "[Param1]\nCaption=Счётчики\nCaption.en=Counters\nName=MODE\nDefaultValue=QM\n"
          "[Param2]\nCaption=Цвет текста\nCaption.en=Text colour\nName=color\nDefaultValue=#ffffff\nSwap=bg\n"
          "[Param3]\nCaption=Цвет фона\nCaption.en=Background colour\nName=bg\nDefaultValue=#202020\n"
          "[Param4]\nCaption=Показывать процент побед (1 — да, 0 — нет)\n"
          "Caption.en=Show the win rate (1 — yes, 0 — no)\nName=SHOWRATE\nDefaultValue=1\n"
          "[Param5]\nCaption=Подпись\nCaption.en=Label\nName=title\nDefaultValue=Побед сегодня\n"
          "DefaultValue.en=Wins today\n");
    // The placeholders nest: with MODE at its default QM, {{MODE}WIN} becomes {QMWIN}, the counter
    // the OBS file below also uses.
    Write(Folder + "/overlay/page.html", "<b style='color:{color}'>{title}: {{MODE}WIN}</b>");
    // Comes after the template files are written and before the sample values are assigned, so
    // that loading cannot overwrite them.
    Settings.LoadSettings();
    Settings.Battletag = L("Стример#2345", "Streamer#2345");
    Settings.UiLanguage = UiLanguageCode(UiLanguage());  // as a user who chose the language shown
    Settings.CurrentStat = gmQuickMatch;
    Settings.Stats.Stats[gmQuickMatch] = {14.5, 23, 17};
    Settings.Stats.Stats[gmNexusLeague] = {3, 5, 2};
    // The two modes above were written directly, so the total has to be brought up to date by
    // hand.
    Settings.Stats.RecomputeTotal();

    auto page = std::make_unique<TEventObject>(L("Счётчик побед", "Wins counter"));
    auto web = std::make_unique<TWebTemplate>(&Settings);
    web->SiteName = "wins";
    web->Simple->Text = L("Побед: {CURWIN} — поражений: {CURLOSE} ({CURWRT}%)", "Wins: {CURWIN}, losses: {CURLOSE} ({CURWRT}%)");
    page->Action = std::move(web);
    Settings.Events.Add(std::move(page));

    auto overlay = std::make_unique<TEventObject>(L("Оверлей", "Overlay"));
    auto hard = std::make_unique<TWebTemplate>(&Settings);
    hard->SiteName = "overlay";
    hard->UseSimple = false;
    // Must come before the next line, which goes through Hard.
    hard->InitHard();
    // With no template loaded the info stays null, and main() then skips the template_params
    // picture.
    hard->Hard->SetInfo(Settings.TemplateList.Count() ? Settings.TemplateList.Item(0) : nullptr);
    overlay->Action = std::move(hard);
    Settings.Events.Add(std::move(overlay));

    auto file = std::make_unique<TEventObject>(L("Файл для OBS", "File for OBS"));
    file->EventType = etAction;
    auto text = std::make_unique<TTextFileTemplate>();
    text->FileName = (Folder + "/obs/wins.txt").toStdString();
    text->Text = L("Быстрая игра: {QMWIN} / {QMLOSE}\nЛига нексуса: {NLWIN} / {NLLOSE}",
                   "Quick Match: {QMWIN} / {QMLOSE}\nNexus League: {NLWIN} / {NLLOSE}");
    file->Action = std::move(text);
    file->Condition.SetSimpleView(0);
    Settings.Events.Add(std::move(file));

    auto deaths = std::make_unique<TEventObject>(L("Смерти за матч", "Deaths per match"));
    deaths->EventType = etAction;
    // The only event switched off, so the list shows an inactive entry too.
    deaths->IsActive = false;
    auto t2 = std::make_unique<TTextFileTemplate>();
    t2->FileName = (Folder + "/obs/deaths.txt").toStdString();
    t2->AppendFile = true;
    t2->Text = "{CURDEATH}\n";
    deaths->Action = std::move(t2);
    deaths->Condition.SetSimpleView(-1);
    // Three levels deep, with an "and" and an "or" group under the root "or", so both editor views
    // have nesting to draw. main() selects a node by its position here, so reordering the children
    // changes the condition_tree picture.
    deaths->Condition.CustomCondition =
        Node(otOr, eeChanged, 0,
             {Node(otNewReplay, eeChanged),
              Node(otAnd, eeChanged, 0, {Node(otGameEnd, eeChanged), Node(otPlayerDie, eeGT, 5)}),
              Node(otOr, eeChanged, 0, {Node(otGameTime, eeLT, 600), Node(otReplayUpdate, eeReverse)})});
    Settings.Events.Add(std::move(deaths));
}

} // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while QApplication is constructed, so this has to be set
    // earlier. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication, which removes the options it knows, such as -platform, from argc
    // and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshots OUTPUT_FOLDER [ru|en]\n");
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    // Anything that does not parse as English, including a missing argument, gives Russian.
    gEnglish = argc > 2 && ParseUiLanguage(argv[2]) == TUiLanguage::English;
    SetUiLanguage(gEnglish ? TUiLanguage::English : TUiLanguage::Russian);
    InstallQtTranslations(app, UiLanguage());
    QDir().mkpath(gOut);
    // Holds the settings, template and accounts of this run and is deleted on return. Declared
    // before the controller and the windows, it outlives them.
    QTemporaryDir dir;
    TPathOverrides o;
    o.SettingsDir = dir.path().toStdString();
    o.AccountsDir = (dir.path() + "/Accounts").toStdString();
    QDir().mkpath(dir.path() + "/Accounts");
    // Has to precede SampleSettings(), whose LoadSettings() should work on the temporary folder
    // and not on the user's own settings.
    InitPaths(o);
    SampleSettings(dir.path());

    TQtMainThread mainThread;
    TMainController controller(mainThread);
    controller.StartWatching();
    TfMain window(controller);
    window.resize(974, 600);
    window.show();
    // Found by object name; renaming the widget in the main window would make this null and break
    // the selections below.
    auto* list = window.findChild<QListWidget*>("lbActions");
    Save(&window, "main_empty_selection");
    list->setCurrentRow(0);
    Save(&window, "main_page");
    list->setCurrentRow(1);
    Save(&window, "main_template_page");
    list->setCurrentRow(2);
    Save(&window, "main_action");
    list->setCurrentRow(3);
    // Two different errors are raised while row 3 is selected, so this one picture shows the panel
    // with both, next to the inactive event.
    controller.Error(ReplayErrorText("2026-12-15 21.04.33 Cursed Hollow.StormReplay", "Unsupported format"));
    window.ShowUnhandledError("EConvertError", "'' is not a valid integer value", "\n0040A1B2\n0040C3D4");
    Save(&window, "main_error_panel");

    TfTemplateParams params(&window);
    // The cast is unchecked and relies on event 1 being the overlay page from SampleSettings().
    auto* page = static_cast<TWebTemplate*>(Settings.Events.Item(1)->Action.get());
    if (page->Hard && page->Hard->Info()) {
        params.SetUpdateTarget(page->Hard.get());
        params.show();
        Save(&params, "template_params");
        params.hide();
    }

    TfConditionEditor conditions(&window);
    // The editor gets a pointer into the event itself, so event 3 must stay in Settings while the
    // editor is in use.
    conditions.SetTarget(&Settings.Events.Item(3)->Condition.CustomCondition);
    conditions.show();
    auto* tree = conditions.findChild<QTreeWidget*>("tvConditions");
    // Indexes count from zero: the root "or", its second child (the "and" group), then that
    // group's second child, otPlayerDie with the value 5.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1)->child(1));
    Save(&conditions, "condition_tree");
    // The same condition again in the editor's other view, so the two pictures can be compared.
    conditions.findChild<QCheckBox*>("cbShowLikeTree")->setChecked(false);
    conditions.resize(700, 640);
    Save(&conditions, "condition_nested");
    conditions.hide();

    // As on a Linux machine where the game runs under Wine: two installations found.
    window.Options()->SetFoundInstallations(
        {{"/home/player/.wine/drive_c/Program Files (x86)/Heroes of the Storm", "~/.wine"},
         {"/home/player/Games/battlenet/drive_c/Program Files (x86)/Heroes of the Storm",
          "Lutris game config battlenet.yml"}});
    window.Options()->show();
    // The width is fixed, while the height is asked for only after the installations are filled
    // in, so it can account for them.
    window.Options()->resize(560, window.Options()->sizeHint().height());
    Save(window.Options(), "options");
    window.Options()->hide();
    window.About()->show();
    Save(window.About(), "about");
    window.About()->hide();

    // Called while the window still exists; on return the locals go in reverse order, windows
    // first, then the controller, mainThread and the temporary folder.
    controller.Shutdown();
    return 0;
}
