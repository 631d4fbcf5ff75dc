// Request handling of the overlay pages: matching request paths against the page events,
// redirects, the self-refreshing page, static files of page templates, and 404s.
#include "app/uMain.h"
#include "params/uParams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace selvaro;
namespace fs = std::filesystem;

namespace {

std::string HeaderOf(const TWebResponse& r, const std::string& name) {
    for (auto& [k, v] : r.Headers)
        if (k == name) return v;
    return {};
}

void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A settings folder with the given event sections, loaded into the one Settings.
class SitePages : public ::testing::Test {
protected:
    fs::path Dir;

    void SetUp() override {
        Dir = fs::temp_directory_path() / ("selvaro_pages_" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir / "acc");
        // A page template "obs" with a picture and a style sheet.
        WriteText(Dir / "set" / "obs" / "info.ini", "[main]\ntitle=OBS\nTemplateFile=page.html\n");
        WriteText(Dir / "set" / "obs" / "page.html", "<p>{ALLWIN} wins</p>");
        WriteText(Dir / "set" / "obs" / "img" / "a.png", "PNG");
        WriteText(Dir / "set" / "obs" / ".hidden.png", "HIDDEN");
        WriteText(Dir / "set" / "obs" / "page.html.bak", "OLD");
        // A second template that keeps itself current, with a picture of its own.
        WriteText(Dir / "set" / "card" / "info.ini", "[main]\ntitle=Card\nTemplateFile=card.html\nLiveUpdate=1\n");
        WriteText(Dir / "set" / "card" / "card.html", "<p>card {ALLLOSE}</p>");
        WriteText(Dir / "set" / "card" / "img" / "c.png", "CARDPNG");
        WriteText(Dir / "secret.txt", "outside");
    }
    void TearDown() override {
        Settings.Events.Clear();
        fs::remove_all(Dir);
    }

    void Load(const std::string& events) {
        WriteText(Dir / "set" / "Settings.ini", "[main]\nserver.port=7531\n" + events);
        TPathOverrides o;
        o.SettingsDir = (Dir / "set").string();
        o.AccountsDir = (Dir / "acc").string();
        ASSERT_TRUE(InitPaths(o));
        Settings.Events.Clear();
        Settings.LoadSettings();
    }

    static std::string SimplePage(int n, const std::string& site, const std::string& text, bool enabled = true) {
        return "[EventOptions" + std::to_string(n) + "]\nevent.type=0\nevent.action=0\nevent.enabled=" +
               (enabled ? "1" : "0") + "\nevent.name=p" + std::to_string(n) + "\nWeb.IsSimple=1\nWeb.name=" + site +
               "\nTemplate.Text=" + text + "\n";
    }
    static std::string TemplatePage(int n, const std::string& site, const std::string& folder = "obs") {
        return "[EventOptions" + std::to_string(n) + "]\nevent.type=0\nevent.action=0\nevent.enabled=1\nevent.name=t" +
               std::to_string(n) + "\nWeb.IsSimple=0\nWeb.name=" + site + "\nTemplate.Name=" + folder + "\n";
    }

    TWebResponse Get(TMainController& c, const std::string& target, const std::string& ims = "") {
        TWebRequest r;
        auto q = target.find('?');
        r.Path = target.substr(0, q);
        if (q != std::string::npos) {
            r.HasQuery = true;
            r.Query = target.substr(q + 1);
        }
        r.IfModifiedSince = ims;
        return c.WebServerCommandGet(r);
    }
};

} // namespace

TEST(SiteName, NormalizedToRequestPathForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", ""}, {"", ""}, {"stats", "/stats"}, {"/obs", "/obs"}, {"obs/", "/obs"}, {"/obs\\", "/obs"}, {"a/b", "/a/b"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(NormalizeSiteName(in), out) << in;
}

TEST_F(SitePages, RootPageServedWithRefreshAndExpandedCounters) {
    Load("[main]\nevents.count=1\n" + SimplePage(1, "/", "<b>{ALLWIN}</b>"));
    TMainThreadQueue q;
    TMainController c(q);
    TSelvaro s;
    s.Stats[gmQuickMatch].Wins = 4;
    s.RecomputeTotal();
    c.CurrentStat.Set(s);

    for (const char* target : {"/", "//"}) {
        auto r = Get(c, target);
        EXPECT_EQ(r.Status, 200) << target;
        EXPECT_EQ(r.ContentType, "text/html; charset=UTF-8");
        EXPECT_EQ(HeaderOf(r, "Refresh"), "3");
        EXPECT_EQ(HeaderOf(r, "Cache-Control"), "no-store");
        EXPECT_NE(r.Body.find("<b>4</b>"), std::string::npos) << r.Body;
    }
    // Any query string switches the reload off.
    auto noauto = Get(c, "/?noauto");
    EXPECT_EQ(noauto.Status, 200);
    EXPECT_EQ(HeaderOf(noauto, "Refresh"), "");
}

TEST_F(SitePages, EditorNameWithoutSlashRedirectsAndServes) {
    Load("[main]\nevents.count=1\n" + SimplePage(1, "stats", "x{ALLLOSE}"));
    TMainThreadQueue q;
    TMainController c(q);
    // The redirect is relative: a client on the network stays on the address it used.
    auto redirect = Get(c, "/stats");
    EXPECT_EQ(redirect.Status, 302);
    EXPECT_EQ(HeaderOf(redirect, "Location"), "./stats/");
    auto page = Get(c, "/stats/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("x0"), std::string::npos);
    // A simple page has no files.
    EXPECT_EQ(Get(c, "/stats/img/a.png").Status, 404);
    EXPECT_EQ(Get(c, "/other/").Status, 404);
}

TEST_F(SitePages, TemplatePageServesItsFilesAndNothingOutside) {
    Load("[main]\nevents.count=1\n" + TemplatePage(1, "/obs"));
    TMainThreadQueue q;
    TMainController c(q);
    EXPECT_EQ(Get(c, "/obs").Status, 302);
    auto page = Get(c, "/obs/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("<p>0 wins</p>"), std::string::npos) << page.Body;

    auto file = Get(c, "/obs/img/a.png");
    EXPECT_EQ(file.Status, 200);
    EXPECT_EQ(file.Body, "PNG");
    EXPECT_EQ(file.ContentType, "image/png");
    auto again = Get(c, "/obs/img/a.png", HeaderOf(file, "Last-Modified"));
    EXPECT_EQ(again.Status, 304);

    // Nothing outside the folder, and inside it only what a page loads: not the folder's
    // description, the template text, hidden files or kept copies.
    for (const char* bad : {"/obsx", "/obsx/", "/obs/../secret.txt", "/obs/img/../../../secret.txt",
                            "/obs/..\\..\\secret.txt", "/obs/missing.css", "/obs/info.ini", "/obs/INFO.INI",
                            "/obs/page.html", "/obs/./page.html", "/obs/.hidden.png", "/obs/page.html.bak"})
        EXPECT_EQ(Get(c, bad).Status, 404) << bad;
}

TEST_F(SitePages, FirstMatchingEventWinsAndDisabledPagesAreNotServed) {
    // "/a" comes first: "/ab/" reaches it, but its remainder "b/" is no sub-path, so "/ab" answers.
    Load("[main]\nevents.count=3\n" + TemplatePage(1, "/a") + SimplePage(2, "/ab", "AB page") +
         SimplePage(3, "/off", "never", false));
    TMainThreadQueue q;
    TMainController c(q);
    auto r = Get(c, "/ab/");
    EXPECT_EQ(r.Status, 200);
    EXPECT_NE(r.Body.find("AB page"), std::string::npos);
    EXPECT_EQ(Get(c, "/off/").Status, 404);
    EXPECT_EQ(Get(c, "/off").Status, 404);
}

TEST_F(SitePages, PathsAPageDoesNotHaveGoOnToTheNextPages) {
    // A simple page "/a" first: "/ab/" is not below it and reaches "/ab".
    Load("[main]\nevents.count=2\n" + SimplePage(1, "/a", "A") + SimplePage(2, "/ab", "AB page"));
    {
        TMainThreadQueue q;
        TMainController c(q);
        auto r = Get(c, "/ab/");
        EXPECT_EQ(r.Status, 200);
        EXPECT_NE(r.Body.find("AB page"), std::string::npos);
    }
    // The first-run page at the root, then pages of their own: the root page answers only
    // its own address and files, every other path goes on.
    for (const bool simpleRoot : {false, true}) {
        SCOPED_TRACE(simpleRoot ? "simple root page" : "template root page");
        Load("[main]\nevents.count=3\n" + (simpleRoot ? SimplePage(1, "/", "ROOT") : TemplatePage(1, "/")) +
             TemplatePage(2, "/card", "card") + SimplePage(3, "note", "NOTE"));
        TMainThreadQueue q;
        TMainController c(q);
        const struct {
            const char* Path;
            int Status;
            const char* Body;
        } cases[] = {
            {"/", 200, simpleRoot ? "ROOT" : "<p>0 wins</p>"},
            {"/card/", 200, "<p>card 0</p>"},
            {"/card/img/c.png", 200, "CARDPNG"},
            {"/note/", 200, "NOTE"},
            {"/img/a.png", simpleRoot ? 404 : 200, simpleRoot ? "" : "PNG"},
            {"/card", 302, ""},
            {"/card/img/a.png", 404, ""},
            {"/nothing/", 404, ""},
        };
        for (const auto& k : cases) {
            auto r = Get(c, k.Path);
            EXPECT_EQ(r.Status, k.Status) << k.Path;
            EXPECT_NE(r.Body.find(k.Body), std::string::npos) << k.Path << ": " << r.Body;
        }
        EXPECT_EQ(HeaderOf(Get(c, "/card"), "Location"), "./card/");
    }
}

TEST_F(SitePages, APageThatKeepsItselfCurrentIsNotReloaded) {
    Load("[main]\nevents.count=2\n" + TemplatePage(1, "/card", "card") + TemplatePage(2, "/obs"));
    TMainThreadQueue q;
    TMainController c(q);
    EXPECT_EQ(HeaderOf(Get(c, "/card/"), "Refresh"), "");
    EXPECT_EQ(HeaderOf(Get(c, "/obs/"), "Refresh"), "3");
}

TEST(SiteName, PageAddressesOnThisMachine) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "http://127.0.0.1:7531/"},        {"", "http://127.0.0.1:7531/"},
        {"stats", "http://127.0.0.1:7531/stats/"}, {"/obs/", "http://127.0.0.1:7531/obs/"},
    };
    for (auto& [site, address] : cases) EXPECT_EQ(PageAddress(7531, site), address) << site;
}
