// Hero names and portraits of the match history from the game data.
#include "services/HistoryLooks.h"

#include "gamedata/TooltipValues.h"
#include "services/BuildNames.h"
#include "services/Updater.h"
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

THeroLooks LookUpHeroes(TDM& DM, int Build, const std::set<std::string>& HeroIds, bool Portraits) {
    THeroLooks looks;
    try {
        TStormVersionInfo version;
        version.DataBuildVersion = Build;
        // The build's names table (made once, kept beside the cache): the catalog is not
        // loaded again, nor kept while the window is open.
        const auto names = BuildNamesFor(DM, version, ProgramFileVersion());
        if (!names) return looks;
        for (const std::string& id : HeroIds) {
            auto it = names->Heroes.find(id);
            if (it == names->Heroes.end()) continue;
            THeroLook look;
            const THeroNames& hero = it->second.Names;
            look.Name = hero.Name.empty() ? id : hero.Name;  // no text for the key: the internal name
            if (Portraits) look.Portrait = DM.BuildImage(Build, hero.Portrait);
            looks.emplace(id, std::move(look));
        }
    } catch (const std::exception&) {
        looks.clear();  // the build's data failed: internal names
    }
    return looks;
}

std::map<std::string, std::string> HeroNamesAtHand(TDM& DM, const std::set<std::string>& HeroIds) {
    std::map<std::string, std::string> names;
    std::set<std::string> missing = HeroIds;
    const std::set<int> builds = BuildsWithGameData(DM);
    for (auto b = builds.rbegin(); b != builds.rend() && !missing.empty(); ++b) {
        for (auto& [id, look] : LookUpHeroes(DM, *b, missing, false)) {
            missing.erase(id);
            names.emplace(id, std::move(look.Name));
        }
    }
    return names;
}

} // namespace selvaro
