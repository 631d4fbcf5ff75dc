/*
 * Runs the output side of the parameter library: text file actions, page templates read from
 * folders, web pages and the observable list that announces a template reload. Settings come from
 * ini text held in memory or from files below a temporary folder, which has to exist before
 * TSettings::ReloadTemplateList turns its subfolders into list entries. Page objects find their
 * entry by name and keep a pointer to it, so the tests look entries up again after a reload. The
 * interface language outlives a test, so tests that change it save the old value first. The
 * closing tests read the templates and the README from the source tree and compare them with the
 * code's mode table.
 */
#include "TempSettingsFolder.h"

#include "params/IniFile.h"
#include "params/PlatformPaths.h"
#include "params/Templates.h"
#include "params/uLocalize.h"
#include "params/TextUtils.h"
#include "params/WebTemplate.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

using namespace selvaro;
using selvaro::test::TempSettingsFolder;

namespace {

// Parses ini text straight from memory, so a test can keep its keys next to its expectations
// without a file on disk.
TIniFile IniOf(const std::string& text) {
    TIniFile ini;
    ini.LoadFromString(text);
    return ini;
}

// A page template folder below the settings folder.
void WriteTemplate(const TempSettingsFolder& dir, const std::string& folder, const std::string& info,
                   const std::string& page = "") {
    // The folder is not created separately: Write is relied on to make it together with the file.
    dir.Write(folder + "/info.ini", info);
    // An empty page writes nothing, which lets a template name a page that does not exist. A page
    // left by an earlier call stays as it was.
    if (!page.empty()) dir.Write(folder + "/page.html", page);
}

// TemplateParamCount says how many [ParamN] sections to read, counted from 1. A parameter called
// "color" fills the placeholder "{color}" of the page.
const char* kObsInfo =
    "[main]\ntitle=OBS page\nTemplateFile=page.html\nVersion=3\nTemplateParamCount=2\n"
    "[Param1]\nCaption=Colour\nName=color\nDefaultValue=red\nSwap=bg\n"
    "[Param2]\nCaption=Background\nName=bg\nDefaultValue=black\n";

} // namespace

TEST(TextFileAction, AppendOverwriteAndEncoding) {
    TempSettingsFolder dir;
    TSelvaro stat;
    // {ALLWIN} takes its figure from the gmUnknown entry, so the text shows 12 although the action
    // runs for gmBrawl.
    stat.Stats[gmUnknown].Wins = 12;

    TTextFileTemplate a;
    a.FileName = dir.File("append.txt");
    a.AppendFile = true;
    a.Text = "a";
    // The separator goes between entries and not after the last one: two runs give "a\na", with no
    // line end at the close.
    a.DoAction(stat, gmBrawl);
    a.DoAction(stat, gmBrawl);
    EXPECT_EQ(dir.Read("append.txt"), "a\na");

    // The old content is longer than both texts written below, so a tail left behind by an
    // overwrite would show in the comparison.
    dir.Write("over.txt", std::string(100, 'x'));
    TTextFileTemplate o;
    o.FileName = dir.File("over.txt");
    o.Text = "Побед {ALLWIN}";  // 10 characters, 16 bytes of UTF-8, no byte-order mark
    o.DoAction(stat, gmBrawl);
    EXPECT_EQ(dir.Read("over.txt"), "Побед 12");
    // The file now shrinks from 13 bytes (five Cyrillic letters of two bytes each, a space and two
    // digits) to 10, which checks again that nothing of the previous text remains.
    o.Text = "0123456789";
    o.DoAction(stat, gmBrawl);
    EXPECT_EQ(dir.Read("over.txt"), "0123456789");
    // A finished write must leave no side file with the .tmp suffix next to the target.
    EXPECT_FALSE(std::filesystem::exists(dir.Path / "over.txt.tmp"));

    // No file name: nothing happens. A missing folder: the error reaches the caller.
    TTextFileTemplate none;
    EXPECT_NO_THROW(none.DoAction(stat, gmBrawl));
    TTextFileTemplate bad;
    bad.FileName = dir.File("missing/dir/out.txt");
    EXPECT_THROW(bad.DoAction(stat, gmBrawl), EFileWriteError);
    // Appending has to report the missing folder just as overwriting does.
    bad.AppendFile = true;
    EXPECT_THROW(bad.DoAction(stat, gmBrawl), EFileWriteError);
}

// One thread keeps reading the file while the main thread replaces it. Whatever the reader gets
// must equal one of the two texts as a whole; a prefix or a mixture counts as torn.
TEST(TextFileAction, ReadersNeverSeeAHalfWrittenFile) {
    TempSettingsFolder dir;
    // 262144 bytes against 5 make a partly written file easy to tell from either complete text.
    const std::string longText(256 * 1024, 'L');
    const std::string shortText = "short";
    TTextFileTemplate a;
    a.FileName = dir.File("obs.txt");
    a.Text = longText;
    // The first write is done before the reader starts, so the file already holds a valid text at
    // the first read.
    a.DoAction(TSelvaro{}, gmBrawl);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    // The reader shares the action by reference but touches only FileName, which stays unchanged
    // while the thread runs. The main thread changes Text, a separate member, so the two do not
    // race.
    std::thread reader([&] {
        while (!stop) {
            auto content = ReadWholeFile(a.FileName);
            // A read that returns nothing is not counted as torn; only content that matches
            // neither text is.
            if (content && *content != longText && *content != shortText) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 16; ++i) {
        // Even rounds write the short text and odd rounds the long one. As the file starts out
        // long, each round changes its length.
        a.Text = i % 2 ? longText : shortText;
        a.DoAction(TSelvaro{}, gmBrawl);
    }
    while (reads < 20) std::this_thread::yield();
    // The wait above makes sure that at least 20 reads were finished even if the writes outran the
    // reader. The flag must be set before join, or the reader's loop would never end.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(TextActions, KeysAndDefaults) {
    TIniFile ini = IniOf("[E]\nTemplate.Text=Hi {ALLWIN}\nFile.Output=/x/y.txt\nFile.Append=1\n[Empty]\n");
    TTextFileTemplate a;
    a.LoadFrom(ini, "E");
    EXPECT_EQ(a.Text, "Hi {ALLWIN}");
    EXPECT_EQ(a.FileName, "/x/y.txt");
    EXPECT_TRUE(a.AppendFile);
    // Without a text: the default one, in the interface language.
    a.LoadFrom(ini, "Empty");
    EXPECT_EQ(a.Text, "Победы {ALLWIN} : Поражения {ALLLOSE}");
    {
        // The default text is checked in a newly built object and again after a load, both while
        // English is switched on.
        const TUiLanguage before = UiLanguage();
        SetUiLanguage(TUiLanguage::English);
        TTextFileTemplate english;
        EXPECT_EQ(english.Text, "Wins {ALLWIN} : Losses {ALLLOSE}");
        english.LoadFrom(ini, "Empty");
        EXPECT_EQ(english.Text, "Wins {ALLWIN} : Losses {ALLLOSE}");
        SetUiLanguage(before);
    }
    // The load from [E] had filled both fields. Loading a section without these keys resets them
    // instead of keeping the earlier values.
    EXPECT_EQ(a.FileName, "");
    EXPECT_FALSE(a.AppendFile);

    a.Text = "T";
    a.FileName = "f.txt";
    TIniFile out;
    a.SaveTo(out, "S");
    // The separator is saved although the test never set it, and in escaped form: the file holds a
    // backslash and an "n", not a line break.
    EXPECT_EQ(out.SaveToString(), "[S]\nTemplate.Text=T\nFile.Output=f.txt\nFile.Append=0\nFile.Separator=\\n\n");

    // The base action has no operation of its own.
    TActionObject base;
    EXPECT_THROW(base.GenerateString(), EAbstractError);
    EXPECT_THROW(base.DoAction(TSelvaro{}), EAbstractError);
    EXPECT_THROW(base.SaveTo(out, "S"), EAbstractError);
    // A TSimpleTextTemplate ends in the same error, so a class derived from it needs its own
    // DoAction to be usable as an action.
    EXPECT_THROW(TSimpleTextTemplate().DoAction(TSelvaro{}), EAbstractError);
}

// Appended entries are separated: by a newline unless the action says otherwise (settings
// written before the separator existed get the newline too).
TEST(TextFileAction, AppendedEntriesAreSeparated) {
    // Each case appends "7" twice. The separator is put in front of an entry unless the file is
    // missing, empty or already ends with it: "5" and "5\n" both become "5\n7\n7", while an empty
    // file becomes "7\n7".
    const struct {
        const char* Name;
        const char* Keys;         // the action's keys besides the text and the file
        const char* Before;       // the file before the two entries (nullptr: no file)
        const char* After;
        // This can differ from the key that was read. "\q" is no known escape and stays a
        // backslash and a "q", which are saved as "\\q". Spaces at the ends are saved as "\s",
        // while one inside, as in "a b", stays a plain space.
        const char* Stored;       // File.Separator as saved again
    } cases[] = {
        {"old settings: the newline", "", nullptr, "7\n7", "\\n"},
        {"a separator of its own", "File.Separator=\\s|\\s\n", nullptr, "7 | 7", "\\s|\\s"},
        {"spaces inside", "File.Separator=a b\n", nullptr, "7a b7", "a b"},
        {"none", "File.Separator=\n", nullptr, "77", ""},
        {"escapes", "File.Separator=\\r\\n\\t\\\\x\\q\n", nullptr, "7\r\n\t\\x\\q7", "\\r\\n\\t\\\\x\\\\q"},
        {"after earlier entries", "", "5", "5\n7\n7", "\\n"},
        {"a file ending with it", "", "5\n", "5\n7\n7", "\\n"},
        {"an empty file", "", "", "7\n7", "\\n"},
    };
    for (const auto& c : cases) {
        TempSettingsFolder dir;
        // The pointer is tested, not the text: "" still creates an empty file, and only nullptr
        // leaves the file out.
        if (c.Before) dir.Write("log.txt", c.Before);
        TTextFileTemplate a;
        a.LoadFrom(IniOf(std::string("[E]\nTemplate.Text={ALLWIN}\nFile.Append=1\nFile.Output=") + dir.File("log.txt") +
                         "\n" + c.Keys),
                   "E");
        TSelvaro stat;
        stat.Stats[gmUnknown].Wins = 7;
        a.DoAction(stat, gmBrawl);
        a.DoAction(stat, gmBrawl);
        EXPECT_EQ(dir.Read("log.txt"), c.After) << c.Name;
        TIniFile out;
        a.SaveTo(out, "E");
        EXPECT_EQ(out.ReadString("E", "File.Separator", "(none)"), c.Stored) << c.Name;
        TTextFileTemplate back;
        back.LoadFrom(out, "E");
        // Compares the decoded separators, because the written forms may differ between the first
        // settings and the saved ones.
        EXPECT_EQ(back.Separator, a.Separator) << c.Name;
    }
}

// Each folder stands for one rule of the discovery: what makes it a template, which page file may
// be read and how the page's bytes become text.
TEST(TemplateFolders, DiscoveryAndTemplateText) {
    TempSettingsFolder dir;
    WriteTemplate(dir, "Obs", kObsInfo, "<p style='color:{COLOR}'>{ALLWIN}</p>\n<i>{bg}</i>");
    // An empty title keeps the folder out of the list, even though its page exists.
    WriteTemplate(dir, "notitle", "[main]\ntitle=\nTemplateFile=page.html\n", "x");
    // A missing page does not: the template is listed with an empty text. Its huge parameter count
    // is cut to 1000, and those entries are created although no [ParamN] section exists.
    WriteTemplate(dir, "nofile", "[main]\ntitle=No file\nTemplateFile=absent.html\nTemplateParamCount=999999999\n");
    // The file named here does exist, so an empty text can only come from refusing a path that
    // leads out of the template's folder.
    WriteTemplate(dir, "escape", "[main]\ntitle=Escape\nTemplateFile=../Obs/info.ini\n");
    dir.Write("utf16/info.ini", "[main]\ntitle=Wide\nTemplateFile=page.html\n");
    // The length is given because the text contains zero bytes, which would end a C string. After
    // the byte-order mark FF FE come "A", U+0416, CR, LF and "B" in two bytes each, 12 bytes in
    // all; U+0416 becomes D0 96 in UTF-8.
    dir.Write("utf16/page.html", std::string("\xFF\xFE" "A\0\x16\x04\r\0\n\0B\0", 12));
    dir.Write("cp1251/info.ini", "[main]\ntitle=Old\nTemplateFile=page.html\n");
    // In UTF-8, CF opens a two-byte character and F0 cannot continue it, so these bytes do not
    // pass as UTF-8. The lone CR before CR LF counts as a line end of its own, which is why two
    // line ends are expected.
    dir.Write("cp1251/page.html", "\xCF\xF0\xE8\xE2\xE5\xF2\r\r\n");  // "Привет" in Windows-1251
    std::filesystem::create_directories(dir.Path / "Cache");
    dir.Write("loose.txt", "not a folder");

    TSettings s;
    int changes = 0;
    struct Counter {
        int* n;
        void Changed(TObservableList<std::unique_ptr<TTemplateInfo>>&) { ++*n; }
    } counter{&changes};
    s.TemplateList.SubscribeOnUpdateList(
        TObservableList<std::unique_ptr<TTemplateInfo>>::TListUpdate::Bind<&Counter::Changed>(&counter));
    s.ReloadTemplateList();
    // Five templates enter the list, but subscribers hear of the reload once.
    EXPECT_EQ(changes, 1);

    std::vector<std::string> names;
    for (const auto& t : s.TemplateList) names.push_back(t->UniqueName);
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cp1251", "escape", "nofile", "obs", "utf16"}));

    const int i = s.TemplateList.FindIndex("obs");
    ASSERT_GE(i, 0);
    EXPECT_EQ(s.TemplateList.FindIndex("Obs"), -1);  // exact match only
    const TTemplateInfo& obs = *s.TemplateList.Item(i);
    EXPECT_EQ(obs.Name, "OBS page");
    EXPECT_EQ(obs.Version, 3);
    // Directory is lower-cased as a whole, while InfoFile keeps the spelling on disk. On a
    // case-sensitive file system only the latter is sure to name an existing path.
    EXPECT_EQ(obs.Directory, LowerCase(dir.File("Obs")));
    EXPECT_EQ(obs.InfoFile, dir.File("Obs/info.ini"));
    // Line ends are unified to CR LF, and the last line gets one although the file had none there.
    EXPECT_EQ(obs.TemplateValue, "<p style='color:{COLOR}'>{ALLWIN}</p>\r\n<i>{bg}</i>\r\n");
    ASSERT_EQ(obs.Params.size(), 2u);
    EXPECT_EQ(obs.Params[0].Caption, "Colour");
    EXPECT_EQ(obs.Params[0].DefaultSwap, "bg");
    EXPECT_EQ(obs.Params[1].DefaultValue, "black");
    // Placeholders match regardless of case in both directions: "{color}" fills {COLOR} and "{BG}"
    // fills {bg}. {ALLWIN} is not among the values and stays for the later step that puts in the
    // figures.
    EXPECT_EQ(obs.GenerateString({{"{color}", "blue"}, {"{BG}", "white"}}),
              "<p style='color:blue'>{ALLWIN}</p>\r\n<i>white</i>\r\n");

    // The name must be in the list: FindIndex gives -1 for an unknown one, and the result goes to
    // Item unchecked.
    const auto text = [&](const char* name) { return s.TemplateList.Item(s.TemplateList.FindIndex(name))->TemplateValue; };
    EXPECT_EQ(text("nofile"), "");
    EXPECT_EQ(s.TemplateList.Item(s.TemplateList.FindIndex("nofile"))->Params.size(), 1000u);
    EXPECT_EQ(text("escape"), "");  // a template file outside its folder is not read
    EXPECT_EQ(text("utf16"), "A\xD0\x96\r\nB\r\n");
    EXPECT_EQ(text("cp1251"), "Привет\r\n\r\n");
}

TEST(PageTemplates, BindingLoadingAndSaving) {
    TempSettingsFolder dir;
    WriteTemplate(dir, "obs", kObsInfo, "{color}/{bg}");
    TSettings s;
    s.ReloadTemplateList();
    TTemplateInfo* info = s.TemplateList.Item(0);

    // Binding fills every placeholder with its default; saving then writes those defaults.
    THardTemplate h(&s);
    // An object that has no template yet gives an empty text and no error.
    EXPECT_EQ(h.GenerateString(), "");
    h.SetInfo(info);
    EXPECT_EQ(h.ParamValues(), (std::map<std::string, std::string>{{"{color}", "red"}, {"{bg}", "black"}}));
    EXPECT_EQ(h.GenerateString(), "red/black\r\n");
    TIniFile out;
    h.SaveTo(out, "EventOptions1");
    // The braces are dropped from the saved names, and the values go to a section of their own.
    // They follow the template's order, color before bg, and not that of the map, where "{bg}"
    // comes first.
    EXPECT_EQ(out.SaveToString(),
              "[EventOptions1]\nTemplate.Name=obs\n\n[EventOptions1.Params]\ncolor=red\nbg=black\n");

    // A parameter absent from ".Params" takes its default; an empty one stays empty.
    TIniFile in = IniOf("[E]\nTemplate.Name=obs\n[E.Params]\ncolor=\n");
    THardTemplate g(&s);
    g.LoadFrom(in, "E");
    EXPECT_EQ(g.Info(), info);
    EXPECT_EQ(g.GenerateString(), "/black\r\n");

    // An unknown template leaves the object unbound: empty text, nothing saved.
    TIniFile unknown = IniOf("[E]\nTemplate.Name=gone\n");
    // The object is still bound from the load before, so a failed lookup has to drop the old
    // binding and not just skip the new one.
    g.LoadFrom(unknown, "E");
    EXPECT_EQ(g.Info(), nullptr);
    EXPECT_EQ(g.GenerateString(), "");
    TIniFile none;
    g.SaveTo(none, "E");
    EXPECT_EQ(none.SaveToString(), "");
}

// A reload replaces the list's entries while a page object points to one of them. The object must
// end up at the new entry of the same name with its values kept, or at nullptr if that name is
// gone.
TEST(PageTemplates, ReloadRebindsKeepingValues) {
    TempSettingsFolder dir;
    WriteTemplate(dir, "obs", kObsInfo, "old {color}");
    // With a second template in the folder the entry may stand at either index, so it has to be
    // found by name.
    WriteTemplate(dir, "other", "[main]\ntitle=Other\n");
    TSettings s;
    s.ReloadTemplateList();
    THardTemplate h(&s);
    h.SetInfo(s.TemplateList.Item(s.TemplateList.FindIndex("obs")));
    // Differs from the default "red", so a rebinding that filled in the defaults again would be
    // noticed.
    h.ParamValues()["{color}"] = "green";

    WriteTemplate(dir, "obs", kObsInfo, "new {color}");
    s.ReloadTemplateList();
    ASSERT_NE(h.Info(), nullptr);
    EXPECT_EQ(h.Info(), s.TemplateList.Item(s.TemplateList.FindIndex("obs")));
    EXPECT_EQ(h.GenerateString(), "new green\r\n");

    // Once the folder is gone, the object must not keep a pointer to the entry that the reload
    // removed.
    std::filesystem::remove_all(dir.Path / "obs");
    s.ReloadTemplateList();
    EXPECT_EQ(h.Info(), nullptr);
    EXPECT_EQ(h.GenerateString(), "");
}

TEST(ObservableList, NotificationsAndSubscriptions) {
    // Two objects of the same type show that a subscription is identified by its object as well as
    // by its method.
    struct Watcher {
        std::vector<std::string> log;
        void List(TObservableList<int>& l) { log.push_back("list " + std::to_string(l.Count())); }
        void Item(TObservableList<int>&, int& item, int index) {
            log.push_back("item " + std::to_string(index) + "=" + std::to_string(item));
        }
    } a, b;
    using L = TObservableList<int>;
    L list;
    // Added before anyone subscribes, so neither of these changes appears in a log.
    list.Add(5);
    list.Add(7);
    list.SubscribeOnUpdateList(L::TListUpdate::Bind<&Watcher::List>(&a));
    list.SubscribeOnUpdateList(L::TListUpdate::Bind<&Watcher::List>(&a));  // twice is allowed
    list.SubscribeOnUpdateList(L::TListUpdate::Bind<&Watcher::List>(&b));
    list.SubscribeOnUpdateItem(L::TItemUpdate::Bind<&Watcher::Item>(&a));

    list.EndUpdate();  // without BeginUpdate: nothing
    EXPECT_TRUE(a.log.empty());
    // Notifications are held back until the outermost EndUpdate. The stray EndUpdate above must
    // not upset the nesting, or the inner one below would already notify.
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add(9);
    list.EndUpdate();
    EXPECT_TRUE(a.log.empty());
    list.EndUpdate();  // the outer pair notifies once per subscription
    EXPECT_EQ(a.log, (std::vector<std::string>{"list 3", "list 3"}));
    EXPECT_EQ(b.log, (std::vector<std::string>{"list 3"}));

    // UpdateItem takes an index and UpdateItemOf a value: 9 stands at index 2. With the two list
    // notices before them, these two calls bring the log to four lines.
    list.UpdateItem(1);
    list.UpdateItemOf(9);
    list.UpdateItemOf(42);  // not in the list: nothing
    EXPECT_EQ(a.log.back(), "item 2=9");
    EXPECT_EQ(a.log.size(), 4u);

    // A newly bound delegate equals the stored one when object and method agree. The call removes
    // one matching entry, not both.
    EXPECT_TRUE(list.UnsubscribeList(L::TListUpdate::Bind<&Watcher::List>(&a)));
    a.log.clear();
    list.Change();
    EXPECT_EQ(a.log.size(), 1u);  // one of the two entries is left
    EXPECT_TRUE(list.UnsubscribeListByOwner(&a));
    EXPECT_FALSE(list.UnsubscribeListByOwner(&a));
    EXPECT_TRUE(list.UnsubscribeItemByOwner(&a));
    EXPECT_FALSE(list.UnsubscribeItem(L::TItemUpdate::Bind<&Watcher::Item>(&a)));
    a.log.clear();
    list.Change();
    list.UpdateItem(0);
    EXPECT_TRUE(a.log.empty());
    // One notice came from the outer EndUpdate and one from each of the two Change calls; removing
    // the other object's subscriptions left this one alone.
    EXPECT_EQ(b.log.size(), 3u);
}

TEST(ObservableList, OwningListFreesRemovedItems) {
    // Static, because a local class may not use the automatic variables of the function around it.
    static int alive = 0;
    struct Item {
        Item() { ++alive; }
        ~Item() { --alive; }
    };
    {
        TObservableObjectList<Item> list;
        for (int i = 0; i < 3; ++i) list.Add(std::make_unique<Item>());
        EXPECT_EQ(alive, 3);
        list.Delete(1);
        EXPECT_EQ(alive, 2);
        // Extract hands the item over to the caller: the list gets shorter, but the number of
        // living items stays at 2.
        auto kept = list.Extract(0);
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(list.Count(), 1);
        // Frees the one item still in the list, while the extracted one lives on in "kept".
        list.Clear();
        EXPECT_EQ(alive, 1);
        // Leaves an item for the list's destructor to free. It and "kept" both go at the end of
        // the block, which brings the count to 0.
        list.Add(std::make_unique<Item>());
    }
    EXPECT_EQ(alive, 0);
}

// The colour number holds red in its lowest byte and blue in the third, the reverse of CSS:
// 0x123456 becomes #563412. The top byte is ignored, so 0xFF000000 gives #000000. A missing bold
// is written out as "normal", and strike-out adds nothing to the style text.
TEST(WebPages, StyleTextFromTheFont) {
    struct Case {
        uint32_t color;
        TFontStyles styles;
        const char* css;
    } cases[] = {
        {0x0000FF, fsBold | fsItalic,
         "font-size: 20px; font-family: 'Tahoma'; color: #ff0000; font-weight: bold; font-style: italic;"},
        {0x00FF00, fsUnderline,
         "font-size: 20px; font-family: 'Tahoma'; color: #00ff00; text-decoration: underline; font-weight: normal;"},
        {0x123456, fsStrikeOut, "font-size: 20px; font-family: 'Tahoma'; color: #563412; font-weight: normal;"},
        {0xFF000000u, 0, "font-size: 20px; font-family: 'Tahoma'; color: #000000; font-weight: normal;"},
    };
    for (const auto& c : cases) {
        TSimpleWebTemplate t;
        t.FontColor = c.color;
        t.FontStyle = c.styles;
        // HTMLFont is derived from the other font fields and has to be renewed by this call after
        // they are set by hand.
        t.UpdateFont();
        EXPECT_EQ(t.HTMLFont, c.css);
    }
    // Spaces around a name are dropped and unknown names are skipped.
    EXPECT_EQ(FontStylesFromString(" fsItalic ,fsFoo"), fsItalic);
    EXPECT_EQ(FontStylesFromString(""), 0);
    // The names come out in a fixed order, whatever the order in which the flags were combined.
    EXPECT_EQ(FontStylesToString(fsStrikeOut | fsBold | fsUnderline), "fsBold,fsUnderline,fsStrikeOut");
}

TEST(WebPages, SimplePageKeysAndHtml) {
    TSimpleWebTemplate t;
    t.Text = "<b>{ALLWIN}</b>";
    t.FontColor = 0x00FF00;
    t.FontName = "Arial";
    t.FontSize = 31;
    t.FontStyle = fsBold | fsItalic;
    TIniFile ini;
    t.SaveTo(ini, "P");
    // The colour is saved as hexadecimal digits without leading zeros, so 0x00FF00 becomes "ff00".
    // FontSize is kept under the key Font.Height.
    EXPECT_EQ(ini.SaveToString(), "[P]\nTemplate.Text=<b>{ALLWIN}</b>\nFont.Color=ff00\nFont.Name=Arial\n"
                                  "Font.Height=31\nFont.Style=fsBold,fsItalic\n");
    t.FontColor = 0xFFFFFFF0u;  // a negative colour value: 32-bit two's complement digits
    t.SaveTo(ini, "N");
    EXPECT_EQ(ini.ReadString("N", "Font.Color", ""), "fffffff0");

    TSimpleWebTemplate back;
    back.LoadFrom(ini, "P");
    EXPECT_EQ(back.FontColor, 0x00FF00u);
    EXPECT_EQ(back.FontName, "Arial");
    EXPECT_EQ(back.FontSize, 31);
    EXPECT_EQ(back.FontStyle, fsBold | fsItalic);
    // LoadFrom renews the style text by itself; no UpdateFont call is needed after it.
    EXPECT_EQ(back.HTMLFont, "font-size: 31px; font-family: 'Arial'; color: #00ff00; font-weight: bold; font-style: italic;");
    back.LoadFrom(ini, "N");
    // The value is above the largest signed 32-bit number, so it has to be read as unsigned to
    // survive the round trip.
    EXPECT_EQ(back.FontColor, 0xFFFFFFF0u);

    TIniFile bad = IniOf("[P]\nFont.Color=red\n");
    // Text that is not a hexadecimal number is reported and not replaced by a default colour.
    EXPECT_THROW(back.LoadFrom(bad, "P"), ESettingsError);

    // The page: fixed pieces around the style text and the text, markup kept as it is.
    TWebTemplate page(nullptr);
    // Section [P] has no Web.IsSimple key, so the simple page is used, and that one works without
    // the settings object that was passed as nullptr.
    page.LoadFrom(ini, "P");
    const std::string html = page.GenerateString();
    EXPECT_EQ(html, "<!DOCTYPE html><html><body style=\"margin:0;padding:0;\"><pre style=\"" +
                        back.HTMLFont.substr(0, 0) + page.Simple->HTMLFont + "\"><b>{ALLWIN}</b></pre></body></html>");
    TSelvaro stat;
    stat.Stats[gmUnknown].Wins = 42;
    // GenerateString leaves {ALLWIN} in the page; the figure goes in only when FormatString runs
    // over the finished text.
    EXPECT_NE(stat.FormatString(html, gmBrawl).find("<b>42</b></pre>"), std::string::npos);
}

TEST(WebPages, OnlyThePageObjectInUseIsKept) {
    TempSettingsFolder dir;
    WriteTemplate(dir, "obs", kObsInfo, "{color}");
    TSettings s;
    s.ReloadTemplateList();
    // [S] has neither Web.IsSimple nor Web.name, so loading it shows the defaults: a simple page
    // at "/".
    TIniFile ini = IniOf("[T]\nWeb.IsSimple=0\nWeb.name=/obs\nTemplate.Name=obs\n[T.Params]\ncolor=pink\n"
                         "[S]\nTemplate.Text=hello\n");
    TWebTemplate w(&s);
    EXPECT_TRUE(w.UseSimple);
    EXPECT_TRUE(w.Simple);
    // The "/" is supplied by LoadFrom; a newly built object has no site name.
    EXPECT_EQ(w.SiteName, "");
    w.LoadFrom(ini, "T");
    EXPECT_FALSE(w.UseSimple);
    // The object not in use is gone, so UseSimple tells which of the two pointers may be followed.
    EXPECT_FALSE(w.Simple);
    ASSERT_TRUE(w.Hard);
    EXPECT_EQ(w.SiteName, "/obs");
    EXPECT_EQ(w.GenerateString(), "pink\r\n");

    TIniFile saved;
    w.SaveTo(saved, "X");
    // [T.Params] gave only the colour; bg was filled with its default on loading and is written
    // out with it.
    EXPECT_EQ(saved.SaveToString(),
              "[X]\nWeb.IsSimple=0\nWeb.name=/obs\nTemplate.Name=obs\n\n[X.Params]\ncolor=pink\nbg=black\n");

    w.LoadFrom(ini, "S");
    EXPECT_TRUE(w.UseSimple);
    EXPECT_FALSE(w.Hard);
    ASSERT_TRUE(w.Simple);
    EXPECT_EQ(w.SiteName, "/");
    EXPECT_EQ(w.Simple->Text, "hello");
}

// Captions, titles and default values of a template follow the UI language: "Key.en" in
// English where the template has it, the plain key otherwise (and always in Russian).
TEST(PageTemplates, CaptionsFollowTheInterfaceLanguage) {
    TempSettingsFolder dir;
    WriteTemplate(dir, "bar",
                  "[main]\ntitle=Полоса\ntitle.en=Bar\nTemplateFile=page.html\nTemplateParamCount=2\n"
                  "[Param1]\nCaption=Слово\nCaption.en=Word\nName=WORD\nDefaultValue=Победы\nDefaultValue.en=Wins\n"
                  "[Param2]\nCaption=Цвет\nName=COLOR\nDefaultValue=#ffffff\n",
                  "{WORD}");
    const TUiLanguage before = UiLanguage();
    struct Case {
        TUiLanguage Language;
        const char* Title;
        const char* Word;
        const char* WordDefault;
        const char* Color;
    } cases[] = {{TUiLanguage::Russian, "Полоса", "Слово", "Победы", "Цвет"},
                 {TUiLanguage::English, "Bar", "Word", "Wins", "Цвет"}};
    for (const auto& c : cases) {
        // The language is set before the reload, because that is when the titles, captions and
        // default values are filled in.
        SetUiLanguage(c.Language);
        TSettings s;
        s.ReloadTemplateList();
        ASSERT_EQ(s.TemplateList.Count(), 1);
        const TTemplateInfo& t = *s.TemplateList.Item(0);
        EXPECT_EQ(t.Name, c.Title);
        ASSERT_EQ(t.Params.size(), 2u);
        EXPECT_EQ(t.Params[0].Caption, c.Word);
        EXPECT_EQ(t.Params[0].DefaultValue, c.WordDefault);
        EXPECT_EQ(t.Params[1].Caption, c.Color);
        // The "#" at the start of a value must not be taken for a comment when the ini text is
        // read.
        EXPECT_EQ(t.Params[1].DefaultValue, "#ffffff");
    }
    SetUiLanguage(before);
}

// The default templates shipped with the program carry every title and caption in English.
TEST(PageTemplates, DefaultTemplatesHaveEnglishCaptions) {
    const std::filesystem::path root = std::filesystem::path(SELVARO_SOURCE_DIR) / "templates";
    int templates = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (!std::filesystem::is_regular_file(entry.path() / "info.ini")) continue;
        ++templates;
        TIniFile ini(PathText(entry.path() / "info.ini"));
        const std::string name = PathText(entry.path().filename());
        // Uses EXPECT and not ASSERT, so one run lists all missing keys of all templates.
        auto english = [&](const std::string& Section, const std::string& Key) {
            const std::string v = ini.ReadString(Section, Key + ".en", "");
            EXPECT_FALSE(v.empty()) << name << " [" << Section << "] " << Key << ".en is missing";
            // D0 and D1 are the first bytes of Russian letters in UTF-8. Finding either one means
            // that the English entry still holds Russian text.
            EXPECT_EQ(v.find_first_of("\xD0\xD1"), std::string::npos) << name << " [" << Section << "] " << v;
        };
        english("main", "title");
        const int n = ini.ReadInteger("main", "TemplateParamCount", 0);
        for (int i = 1; i <= n; ++i) {
            const std::string section = "Param" + std::to_string(i);
            english(section, "Caption");
            // A default value in words has its English words too.
            if (ini.ReadString(section, "DefaultValue", "").find_first_of("\xD0\xD1") != std::string::npos)
                english(section, "DefaultValue");
        }
    }
    // Without this the test would pass on an empty folder, having checked nothing.
    EXPECT_GE(templates, 3);
}

namespace {
// A file that cannot be read gives an empty text, so callers have to check for that before they
// search in it.
std::string SourceText(const std::string& Relative) {
    const auto text = ReadWholeFile((std::filesystem::path(SELVARO_SOURCE_DIR) / Relative).string());
    return text ? *text : std::string();
}

// The words of capital Latin letters in a text ("MODE (ALL, CUR — текущий)" -> MODE ALL CUR).
std::set<std::string> CapitalWords(const std::string& Text) {
    std::set<std::string> words;
    std::string word;
    // The added space closes a word that ends the text. Any byte outside A to Z separates words,
    // including the bytes of Cyrillic letters.
    for (char c : Text + " ") {
        if (c >= 'A' && c <= 'Z') {
            word += c;
        } else {
            if (!word.empty()) words.insert(word);
            word.clear();
        }
    }
    return words;
}

// Gives the whole line around the first place where the key occurs, or an empty text if there is
// none.
std::string LineWith(const std::string& Text, const std::string& Key) {
    const size_t at = Text.find(Key);
    if (at == std::string::npos) return {};
    const size_t start = Text.rfind('\n', at);
    // On the first line no line break comes before the key, and the line starts at 0. On the last
    // one the second find gives npos; the length is then larger than what is left, and substr
    // stops at the end.
    return Text.substr(start == std::string::npos ? 0 : start + 1, Text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}
} // namespace

// The counters' mode table is the one list of modes: the card has a row (and a switch) for
// each of them, and the bar offers each of them, in its parameter and in the README.
TEST(DefaultTemplates, OfferEveryModeTheCountersHave) {
    const std::string card = SourceText("templates/selvaro-card/template.html");
    const std::string cardInfo = SourceText("templates/selvaro-card/info.ini");
    const std::string barInfo = SourceText("templates/selvaro-bar/info.ini");
    const std::string readme = SourceText("README.md");
    ASSERT_FALSE(card.empty() || cardInfo.empty() || barInfo.empty() || readme.empty());
    // The caption of the bar's MODE parameter, and the bar's line of the README.
    std::string modeCaption;
    const TIniFile bar = IniOf(barInfo);
    for (int i = 1; i <= bar.ReadInteger("main", "TemplateParamCount", 0); ++i)
        if (bar.ReadString("Param" + std::to_string(i), "Name", "") == "MODE")
            modeCaption = bar.ReadString("Param" + std::to_string(i), "Caption", "");
    // Comparing whole words matters: a mode's prefix must stand by itself and is not matched
    // inside a longer word.
    const auto barChoices = CapitalWords(modeCaption);
    const auto readmeChoices = CapitalWords(LineWith(readme, "| `selvaro-bar` |"));
    for (const auto& g : CounterVariableGroups) {
        const std::string p = g.Prefix;
        EXPECT_TRUE(barChoices.count(p)) << p << " in the bar's MODE: " << modeCaption;
        EXPECT_TRUE(readmeChoices.count(p)) << p << " in the README";
        // Groups left out here were still required in the bar's choices above; only the card's
        // rows and switches are limited to single modes.
        if (g.Source != csMode || g.Mode == gmUnknown) continue;  // the total has a row of its own
        std::string lower = p;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(card.find("<tr class=\"" + lower + "\"><td class=\"mode\">"), std::string::npos) << p;
        // The closing brace belongs to the searched text, so only a complete placeholder matches
        // and not the start of a longer one.
        for (const char* kind : {"WIN}", "LOSE}", "WRT}"})
            EXPECT_NE(card.find("{" + p + kind), std::string::npos) << p << kind;
        EXPECT_NE(card.find("data-" + lower + "=\"{SHOW" + p + "}\""), std::string::npos) << p;
        // The line break after the name keeps a longer name with the same beginning from matching.
        EXPECT_NE(cardInfo.find("Name=SHOW" + p + "\n"), std::string::npos) << p;
    }
    EXPECT_NE(cardInfo.find("Name=HIDEUNPLAYED\n"), std::string::npos);
}
