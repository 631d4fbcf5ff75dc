/*
 * Copies one build's catalog files, string files and hero pictures from a game file source into a
 * "get" folder tree. Files are named by an MD5 hash, and a list per kind names the hashes; each
 * list is written after the files it names, and the list of known builds comes last.
 * ExportGameDataTree drives this, taking the catalog order from CatalogLoadOrder and writing
 * through TTreeWriter, which adds up the bytes in the shared result.
 */
#include "services/CacheExport.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "services/CacheLists.h"
#include "services/GameImages.h"
#include "services/uDM.h"
#include "streams/MD5.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace selvaro {

namespace {

namespace fs = std::filesystem;

// Makes spellings of one path equal for comparing: "Mods\Core" and "mods/core" give the same key.
// Files are still opened under their original spelling.
std::string SourceKey(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return LowerCase(Name);
}

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    return Text.size() >= Prefix.size() && SourceKey(Text.substr(0, Prefix.size())) == SourceKey(Prefix);
}

// Holds a reference to the result, which must outlive the writer. The text overload goes through
// the byte one, so list files count in Bytes too.
class TTreeWriter {
public:
    TTreeWriter(const std::string& Out, TCacheExportResult& R) : FOut(Out), FResult(R) {}
    void Write(const std::string& Path, const std::vector<uint8_t>& Data) {
        const fs::path p = PathOf(FOut) / PathOf(Path);
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        WriteFileComplete(PathText(p), Data);
        FResult.Bytes += static_cast<int64_t>(Data.size());
    }
    void Write(const std::string& Path, const std::string& Text) {
        Write(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
    }

private:
    std::string FOut;
    TCacheExportResult& FResult;
};

const char* const cAssetsFolder = "mods/heroes.stormmod/base.stormassets/";

} // namespace

// For each mod, the standard data files come first, as candidates that need not exist, then the
// listed files lying under that mod's base.StormData folder. A path can come out twice; the caller
// drops repeats.
std::vector<std::string> CatalogLoadOrder(THotSResources& Set) {
    std::vector<std::string> mods, dataFiles, listed, out;
    Set.GetMods(mods);
    Set.GetDataFiles(dataFiles);
    Set.GenerateFullXMLList(listed);
    for (const auto& mod : mods) {
        const std::string prefix = mod + "/base.StormData/";
        for (const auto& f : dataFiles) out.push_back(prefix + f);
        for (const auto& f : listed)
            if (StartsWithNoCase(f, prefix)) out.push_back(f);
    }
    return out;
}

TCacheExportResult ExportGameDataTree(IGameFileSource& Source, const std::string& OutFolder,
                                      const std::vector<std::string>& Languages, int32_t Build, int32_t Kind) {
    TCacheExportResult r;
    THotSResources set;
    set.SetStorage(&Source);
    // A positive Build overrides the number the game files give.
    r.Build = Build > 0 ? Build : set.DataBuild();
    if (r.Build <= 0) throw Exception("The game files name no data build");
    const std::string b = std::to_string(r.Build);
    TTreeWriter out(OutFolder, r);

    // Catalog files, once each, in loading order.
    std::string objectsList;
    // Two filters: seen drops a path met again in another spelling, hashes drops equal content
    // under another path. The first occurrence keeps its place in the loading order.
    std::set<std::string> seen, hashes;
    for (const auto& path : CatalogLoadOrder(set)) {
        if (!seen.insert(SourceKey(path)).second) continue;
        auto s = Source.GetFile(path);
        if (!s) continue;
        const std::vector<uint8_t> data = s->ReadAll();
        const std::string hash = TMD5::HexDigest(data.data(), data.size());
        if (!hashes.insert(hash).second) continue;
        out.Write("get/" + b + "/objects/" + hash + ".xml", data);
        objectsList += hash + "\n";
        ++r.Objects;
    }
    out.Write("get/objectsLists/" + b + ".txt", objectsList);

    // String files per language, mod by mod.
    std::vector<std::string> mods;
    set.GetMods(mods);
    for (const auto& language : Languages) {
        const std::string lang = LowerCase(language);
        std::string list;
        int count = 0;
        for (const auto& mod : mods) {
            // Unlike catalog files, equal string files of two mods are both listed and counted.
            auto s = Source.GetFile(mod + "/" + lang + ".StormData/LocalizedData/GameStrings.txt");
            if (!s) continue;
            const std::vector<uint8_t> data = s->ReadAll();
            const std::string hash = TMD5::HexDigest(data.data(), data.size());
            out.Write("get/" + b + "/localization/" + lang + "_" + hash + ".txt", data);
            list += hash + "\n";
            ++count;
        }
        // A language without any string file gets no list, but is still reported with a count of
        // 0.
        if (count > 0) out.Write("get/localizationsLists/" + lang + "_" + b + ".txt", list);
        r.Strings[lang] = count;
    }

    // Talent icons and draft portraits of every hero.
    set.LoadHeroData();
    // A set, so an icon shared by several talents is exported once.
    std::set<std::string> images;
    auto& generator = set.XMLData().Generator();
    for (const auto& id : set.HeroesID()) {
        THotSHero* hero = set.GetHeroById(id);
        // Skips heroes that did not load and the entry that is itself the CHero default object.
        if (!hero->Loaded() || generator.GetDefaultObject("CHero", id) == hero) continue;
        images.insert(ImageKey("assets\\textures\\storm_ui_glues_draft_portrait_" + id + ".dds"));
        for (int t = 1; t <= 7; ++t)
            for (const auto& slot : hero->Tier(t))
                if (const THeroTalent* talent = slot.Obj())
                    if (const TSC2Button* face = talent->Face().Obj())
                        if (!face->Icon().empty()) images.insert(ImageKey(face->Icon()));
    }
    std::string imagesList;
    for (const auto& key : images) {
        // Only the look-up path gets forward slashes; the list line keeps the key unchanged.
        std::string path = key;
        std::replace(path.begin(), path.end(), '\\', '/');
        auto s = Source.GetFile(cAssetsFolder + path);
        if (!s) {
            ++r.ImagesMissing;
            continue;
        }
        const std::vector<uint8_t> data = s->ReadAll();
        std::vector<uint8_t> png;
        // A texture that cannot be decoded counts as missing and does not stop the export.
        try {
            png = EncodePNG(DecodeGameTexture(data, key));
        } catch (const std::exception&) {
            png.clear();
        }
        if (png.empty()) {
            ++r.ImagesMissing;
            continue;
        }
        // The hash is of the source texture, not of the PNG, so the file's name does not match the
        // MD5 of its own bytes.
        const std::string hash = TMD5::HexDigest(data.data(), data.size());
        out.Write("get/" + b + "/images/" + hash + ".png", png);
        imagesList += key + "\t" + hash + "\n";
        ++r.Images;
    }
    out.Write("get/imagesLists/" + b + ".txt", imagesList);

    // The known builds: what the folder lists already, with this build added or replaced.
    std::map<int32_t, int32_t> known;
    const fs::path knownFile = PathOf(OutFolder) / "get" / "knownVersions.txt";
    if (auto old = ReadWholeFile(PathText(knownFile))) {
        // An unreadable list stops the export here, since writing a new one would lose the other
        // builds; this build's files are already written by then.
        if (auto builds = ParseKnownBuilds(*old))
            for (const auto& k : *builds) known[k.Build] = k.Kind;
        else
            throw Exception("The existing list of builds is damaged: " + PathText(knownFile));
    }
    known[r.Build] = Kind;
    std::string knownText;
    for (const auto& [build, kind] : known) knownText += std::to_string(build) + "\t" + std::to_string(kind) + "\n";
    out.Write("get/knownVersions.txt", knownText);
    return r;
}

} // namespace selvaro
