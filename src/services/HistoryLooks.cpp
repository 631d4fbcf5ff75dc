// Hero names and portraits of the match history from the game data.
#include "services/HistoryLooks.h"

#include "gamedata/TooltipValues.h"
#include "services/uDM.h"

#include <cctype>
#include <SQLiteCpp/SQLiteCpp.h>

namespace selvaro {

std::string HeroPortraitFile(const std::string& HeroId) {
    std::string id;
    for (char c : HeroId) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "assets\\textures\\storm_ui_glues_draft_portrait_" + id + ".dds";
}

std::set<int> BuildsWithGameData(TDM& DM) {
    std::set<int> builds;
    try {
        if (DM.ReleaseStorage() && DM.LoadedDataBuild() > 0) builds.insert(DM.LoadedDataBuild());
        SQLite::Statement q(DM.CacheDatabase(), "select distinct version from ObjectsData");
        while (q.executeStep()) builds.insert(q.getColumn(0).getInt());
    } catch (const std::exception&) {
        // an unreadable cache database: only the installation's build, if any
    }
    return builds;
}

THeroLooks LookUpHeroes(TDM& DM, int Build, const std::set<std::string>& HeroIds) {
    THeroLooks looks;
    try {
        TStormVersionInfo version;
        version.DataBuildVersion = Build;
        if (!DM.InitCacheByVersion(version) || DM.CurrentVersion() != Build) return looks;
        for (const std::string& id : HeroIds) {
            THotSHero* hero = DM.GetHeroInfo(id);
            if (!hero) continue;
            THeroLook look;
            const std::string text = DM.GetLocalizedText(hero->HeroName());
            try {
                look.Name = StripTooltipMarkup(text);
            } catch (const std::exception&) {
                look.Name = text;
            }
            if (look.Name.empty() || look.Name.front() == '[') look.Name = id;  // no text for the key
            DM.GetAssetFile(HeroPortraitFile(hero->Id()), look.Portrait);
            looks.emplace(id, std::move(look));
        }
    } catch (const std::exception&) {
        looks.clear();  // the build's data failed: internal names
    }
    return looks;
}

} // namespace selvaro
