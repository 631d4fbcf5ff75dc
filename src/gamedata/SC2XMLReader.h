// Loading the game's catalogs: the catalog XML kept for value expressions, the object
// registry filled entry by entry while the files are parsed, the localized texts, and the
// game-data set of one build that reads them from the game's storage.
#pragma once

#include "gamedata/CatalogStore.h"
#include "gamedata/DDSImage.h"
#include "gamedata/FastXML.h"
#include "gamedata/SC2Objects.h"
#include "gamedata/TooltipValues.h"
#include "streams/Stream.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace selvaro {

// Where a game-data set takes its files from: the game's storage (paths with "/", matched
// without regard to letter case). Returns null for a file the source does not have.
class IGameFileSource {
public:
    virtual ~IGameFileSource() = default;
    virtual std::unique_ptr<TStream> GetFile(const std::string& Name) = 0;
    // Whether the source lists the file; by default, whether it can be opened.
    virtual bool HasFile(const std::string& Name) { return GetFile(Name) != nullptr; }
};

class TCASCStorage;
class TRootHandler;

// The game's local storage as a file source; HasFile asks the storage's root file.
class TCASCFileSource : public IGameFileSource {
public:
    explicit TCASCFileSource(TCASCStorage& Storage) : FStorage(Storage) {}
    std::unique_ptr<TStream> GetFile(const std::string& Name) override;
    bool HasFile(const std::string& Name) override;

private:
    TCASCStorage& FStorage;
};

// The catalog XML: every top-level entry of every catalog file read, indexed by id, and the
// registry of typed objects that the entries fill as they are read.
class TSC2XMLData : private TCatalogStore::IEntrySink {
public:
    TSC2XMLData();
    virtual ~TSC2XMLData();
    TSC2XMLData(const TSC2XMLData&) = delete;
    TSC2XMLData& operator=(const TSC2XMLData&) = delete;

    // Every entry read, in reading order; a file read twice gives its entries twice.
    size_t EntryCount() const { return FStore.EntryCount(); }
    TCatalogElement Entry(size_t I) const { return FStore.Entry(I); }
    // The entries named exactly CHero, in reading order.
    std::vector<TCatalogElement> Heroes() const;
    // The elements with that id (entries and nested elements), in the order they closed.
    TCatalogIdRange ElementsWithId(std::string_view Id) const { return FStore.ElementsWithId(Id); }
    const TCatalogStore& Store() const { return FStore; }
    TSC2ObjectGeneratorAbstract& Generator();

    // Store emptied, registry recreated.
    void Clear();

    // Reads one catalog file into the data.
    void LoadCatalog(TStream& Stream);
    void LoadCatalog(const uint8_t* Data, size_t Size);
    // Reads one catalog file and marks the data as fed (see Fed).
    void FeedCatalog(TStream& Stream);
    // True when catalog files were fed in since the last Clear.
    bool Fed() const { return FFed; }
    // Frees the buffer files are read into (kept from one file to the next while loading).
    void ReleaseReadBuffer();

    // Value expressions and value tags (see TooltipValues.h). Level is not used.
    std::string CalculateValue(const std::string& Expr, int Level = 0) const;
    std::string ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const;
    // The value of field Path of entry Id of catalog Catalog, in millionths.
    int64_t CatalogValue(const std::string& Catalog, const std::string& Id, const std::string& Path) const;
    // The value of a catalog constant ("$Name", defined by a top-level <const id="$Name"
    // value="..."/>) in millionths; empty when there is none or it is not a number.
    std::optional<int64_t> ConstantValue(const std::string& Name, int Depth = 0) const;
    // A catalog value text in millionths: a number or a constant; throws when it is neither.
    int64_t CatalogNumber(std::string_view Text) const;

protected:
    virtual std::unique_ptr<TSC2ObjectGeneratorAbstract> CreateGenerator();

private:
    // An entry has just been completed: merge it into its object.
    void EntryClosed(const TCatalogElement& Entry) override;
    TCatalogElement InheritedElement(const TCatalogElement& E) const;

    TCatalogStore FStore;
    // Element name -> the entries without id of that name marked default, in reading order.
    std::unordered_map<uint32_t, std::vector<TCatalogElement>> FDefaultElements;
    std::unique_ptr<TSC2ObjectGeneratorAbstract> FGenerator;
    TTooltipEvaluator FEvaluator;
    std::vector<uint8_t> FReadBuffer;
    bool FFed = false;
};

using TLocalizationDictionary = std::unordered_map<std::string, std::string>;

class ISC2Resources {
public:
    virtual ~ISC2Resources() = default;
    virtual bool GetAssetFile(const std::string& FileName, TRGBImage& Bmp) = 0;
    virtual std::string GetLocalizedText(const std::string& Name) const = 0;
    virtual std::string ReplaceValuesInString(const std::string& Str, int DefaultPrecision) const = 0;
};

// The game data of one build; held through std::shared_ptr.
class TSC2Resources : public ISC2Resources {
public:
    // XMLData: the catalog data to own (a plain TSC2XMLData when null).
    explicit TSC2Resources(std::unique_ptr<TSC2XMLData> XMLData = nullptr);
    ~TSC2Resources() override;
    TSC2Resources(const TSC2Resources&) = delete;
    TSC2Resources& operator=(const TSC2Resources&) = delete;

    // The storage (not owned); setting it also reads the build ids.
    IGameFileSource* Storage() const { return FStorage; }
    void SetStorage(IGameFileSource* AStorage);
    // The local storage (not owned), read through a TCASCFileSource.
    void SetStorage(TCASCStorage* AStorage);
    // Opens another root file of the storage (from a stream, by content key of 32 hex digits,
    // or by encoded key of 18 hex digits), installs it as the storage's root handler and reads
    // the build ids. Each first clears the data and frees the previous root handler. Needs a
    // storage given as TCASCStorage, which must outlive this set.
    void SetRootHandler(TStream& AStream);
    void SetRootHandler(const std::string& MD5);
    void SetRootHandlerEKey(const std::string& EKey);
    TRootHandler* RootHandler() const { return FRootHandler.get(); }
    int DataBuild() const { return FDataBuild; }
    int ProgramBuild() const { return FProgramBuild; }
    TSC2XMLData& XMLData() { return *FXMLData; }
    const TSC2XMLData& XMLData() const { return *FXMLData; }

    std::unique_ptr<TStream> GetFile(const std::string& FileName) const;
    // Reads every catalog file of every mod from the storage afresh (texts already read from
    // the same storage are kept).
    void LoadFullObjects();

    const std::string& LocalizationIndex() const { return FLocalizationIndex; }
    void SetLocalizationIndex(const std::string& Value);
    const TLocalizationDictionary* SelectedLocalization() const { return FSelectedLocalization; }
    // The dictionary of a language code, created empty when there is none yet.
    TLocalizationDictionary& Localization(const std::string& Code);
    std::string GetLocalizedText(const std::string& Name) const override;
    // Adds "key=value" lines to a dictionary: keys lower-cased, values cut at "///".
    static void UpdateLocalization(TLocalizationDictionary& ALocalization, const std::vector<std::string>& AList);

    std::string ReplaceValuesInString(const std::string& Str, int DefaultPrecision) const override;
    // Decodes the texture FileName of the asset folder into Bmp; false when it is absent.
    bool GetAssetFile(const std::string& FileName, TRGBImage& Bmp) override;

    virtual void GetDataFiles(std::vector<std::string>& List);
    virtual void GetMods(std::vector<std::string>& List);
    virtual void Clear();

protected:
    void ReadBuildIds();
    void DropRootHandler();
    void InstallRootHandler(std::unique_ptr<TStream> RootFile);
    // Reads a file of the storage as UTF-8 lines; false when it is absent.
    bool ReadLines(const std::string& FileName, std::vector<std::string>& Lines) const;
    // The values of attribute Attr of every child of the root element named Child.
    std::vector<std::string> ReadListFile(const std::string& FileName, const std::string& Child,
                                          const std::string& Attr) const;

    IGameFileSource* FStorage = nullptr;
    std::unique_ptr<IGameFileSource> FStorageAdapter;
    TCASCStorage* FCASCStorage = nullptr;
    std::unique_ptr<TRootHandler> FRootHandler;
    int FDataBuild = 0;
    int FProgramBuild = 0;
    std::unique_ptr<TSC2XMLData> FXMLData;
    std::string FLocalizationIndex;
    TLocalizationDictionary* FSelectedLocalization = nullptr;
    std::map<std::string, std::unique_ptr<TLocalizationDictionary>> FLocalization;
    std::string FModExt = "SC2Mod";
    std::string FDataExt = "SC2Data";
};

// Splits text into lines (LF or CRLF), dropping a UTF-8 byte-order mark.
std::vector<std::string> SplitTextLines(const std::vector<uint8_t>& Bytes);

} // namespace selvaro
