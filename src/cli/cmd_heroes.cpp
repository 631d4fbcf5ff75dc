// heroes --storage DIR [--lang CODE] [--key NAME:KEY]... [--json]
// heroes --data DIR [--lang CODE] [--json]
//
// Every hero of the game data with its name and talent tree: read from the local storage,
// or from a folder holding the game's files by storage path (an extracted game folder). Names and tooltips are
// shown as players read them: texts of the chosen language, values filled in, markup removed,
// line breaks as CR LF.
#include "CliCommands.h"

#include "app/JsonText.h"
#include "gamedata/CASCStorage.h"
#include "gamedata/GameFolder.h"
#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace selvaro::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct THeroesOptions {
    std::string Storage;
    std::string Data;
    std::string Language = "enUS";
    std::vector<std::string> Keys;
    std::string Settings;
    bool Json = false;
};

std::string PlainText(const THotSResources& R, const std::string& Text) {
    return StripTooltipMarkup(R.ReplaceValuesInString(Text, 0));
}

json TalentJson(const THotSResources& R, const TNamedObjectLink<THeroTalent>& Slot, int Column) {
    json t;
    t["talent"] = Slot.Name();
    t["column"] = Column;
    const THeroTalent* talent = Slot.Obj();
    const TSC2Button* face = talent ? talent->Face().Obj() : nullptr;
    t["name"] = face ? StripTooltipMarkup(R.GetLocalizedText(face->Name())) : std::string();
    t["icon"] = face ? face->Icon() : std::string();
    t["tooltip"] = face ? PlainText(R, R.GetLocalizedText(face->Tooltip())) : std::string();
    return t;
}

int Run(const THeroesOptions& o) {
    if (o.Storage.empty() == o.Data.empty()) return Fail("Give either --storage DIR or --data DIR");
    // A text the game writes with broken markup is shown as well as it can be and named here.
    SetGameTextObserver([](const std::string& Message) { std::cerr << "selvaro-cli: " << Message << "\n"; });
    TCASCStorage storage;
    std::unique_ptr<TFolderFileSource> folder;
    THotSResources R;
    int build = 0;
    if (!o.Storage.empty()) {
        LoadStorageKeys(o.Settings);
        for (const auto& k : o.Keys)
            if (!AddCASCKeyText(k)) return Fail("Wrong key: " + k);
        try {
            if (!storage.Load(o.Storage)) return Fail("No game storage found at " + o.Storage);
        } catch (const std::exception& e) {
            return Fail("Cannot read the game storage at " + o.Storage + ": " + e.what());
        }
        R.SetStorage(&storage);
        build = R.DataBuild();
    } else {
        if (!fs::is_directory(o.Data)) return Fail("No such folder: " + o.Data);
        try {
            folder = std::make_unique<TFolderFileSource>(o.Data);
            R.SetStorage(folder.get());
            build = R.DataBuild();
        } catch (const std::exception& e) {
            return Fail("Cannot read the catalog files: " + std::string(e.what()));
        }
    }
    // A folder is read as the storage is: the mods and catalog files the game's lists name.
    R.SetLocalizationIndex(o.Language);
    try {
        R.LoadHeroData();
    } catch (const std::exception& e) {
        return Fail((folder ? "Cannot read the catalog files: " : "Cannot load the hero data: ") + std::string(e.what()));
    }

    // Heroes are the loaded CHero entries other than default entries.
    auto& gen = R.XMLData().Generator();
    std::vector<std::string> ids;
    for (const auto& id : R.HeroesID()) {
        THotSHero* h = R.GetHeroById(id);
        if (h->Loaded() && h->Extension().empty() && gen.GetDefaultObject("CHero", id) != h) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());

    json heroes = json::array();
    for (const auto& id : ids) {
        THotSHero* hero = R.GetHeroById(id);
        json h;
        h["id"] = id;
        try {
            h["name"] = StripTooltipMarkup(R.GetLocalizedText(hero->HeroName()));
            json tiers = json::array();
            for (int t = 1; t <= 7; ++t) {
                json tier = json::array();
                const TTalentTier& slots = hero->Tier(t);
                for (size_t j = 0; j < slots.size(); ++j)
                    if (!slots[j].Name().empty()) tier.push_back(TalentJson(R, slots[j], static_cast<int>(j + 1)));
                tiers.push_back(std::move(tier));
            }
            h["tiers"] = std::move(tiers);
        } catch (const std::exception& e) {
            return Fail("Hero " + id + ": " + e.what());
        }
        heroes.push_back(std::move(h));
    }

    if (o.Json) {
        json out;
        out["build"] = build;
        out["language"] = o.Language;
        out["heroes"] = std::move(heroes);
        std::cout << JsonText(out) << "\n";
        return 0;
    }
    std::cout << "Build " << build << ", language " << o.Language << ", " << heroes.size() << " heroes\n";
    for (const auto& h : heroes) {
        std::cout << h["id"].get<std::string>() << ": " << h["name"].get<std::string>() << "\n";
        for (size_t t = 0; t < h["tiers"].size(); ++t)
            for (const auto& talent : h["tiers"][t]) {
                std::string tooltip = talent["tooltip"].get<std::string>();
                for (size_t p; (p = tooltip.find("\r\n")) != std::string::npos;) tooltip.replace(p, 2, " / ");
                std::cout << "  " << t + 1 << "." << talent["column"].get<int>() << " "
                          << talent["talent"].get<std::string>() << " - " << talent["name"].get<std::string>()
                          << ": " << tooltip << "\n";
            }
    }
    return 0;
}

RegisterCommand reg("heroes", "List the heroes of the game data with names and talent trees", [](CLI::App& sub) {
    auto o = std::make_shared<THeroesOptions>();
    sub.add_option("--storage", o->Storage, "Game folder with the local storage");
    sub.add_option("--data", o->Data, "Folder of catalog files to read instead of a storage");
    sub.add_option("--lang", o->Language, "Language code of the texts (default enUS)");
    sub.add_option("--key", o->Keys, "Decryption key NAME:KEY (16 and 32 hex digits); repeatable");
    sub.add_option("--settings", o->Settings, "Settings folder holding CASCKeys.txt");
    sub.add_flag("--json", o->Json, "Print one JSON object");
    return [o]() { return Run(*o); };
});

} // namespace
} // namespace selvaro::cli
