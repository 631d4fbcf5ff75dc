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
    static std::string TemplatePage(int n, const std::string& site) {
        return "[EventOptions" + std::to_string(n) + "]\nevent.type=0\nevent.action=0\nevent.enabled=1\nevent.name=t" +
               std::to_string(n) + "\nWeb.IsSimple=0\nWeb.name=" + site + "\nTemplate.Name=obs\n";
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
    auto redirect = Get(c, "/stats");
    EXPECT_EQ(redirect.Status, 302);
    EXPECT_EQ(HeaderOf(redirect, "Location"), "http://127.0.0.1:7531/stats/");
    auto page = Get(c, "/stats/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("x0"), std::string::npos);
    // A simple page has no files: longer paths get an empty answer.
    auto longer = Get(c, "/stats/img/a.png");
    EXPECT_EQ(longer.Status, 200);
    EXPECT_TRUE(longer.Body.empty());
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

    for (const char* bad : {"/obsx", "/obsx/", "/obs/../secret.txt", "/obs/img/../../../secret.txt",
                            "/obs/..\\..\\secret.txt", "/obs/missing.css"})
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

TEST_F(SitePages, SimplePageFirstAnswersLongerPathsEmpty) {
    Load("[main]\nevents.count=2\n" + SimplePage(1, "/a", "A") + SimplePage(2, "/ab", "AB page"));
    TMainThreadQueue q;
    TMainController c(q);
    auto r = Get(c, "/ab/");
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(r.Body.empty());
}
