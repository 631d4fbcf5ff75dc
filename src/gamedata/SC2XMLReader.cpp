#include "gamedata/SC2XMLReader.h"

#include "gamedata/CASCStorage.h"

#include <algorithm>
#include <cctype>

namespace selvaro {

namespace {

// The handle that stands for a catalog file's root element.
char gCatalogRootMarker;
void* const cCatalogRoot = &gCatalogRootMarker;

// A parent chain longer than this is a cycle in the catalogs.
constexpr int cMaxParentSteps = 256;

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Selects a child by one path part: "Name", "Name[<millionths>]" (position) or "Name[Text]"
// (first child whose index attribute is Text).
const TXMLElement* SelectChild(const TXMLElement& E, const std::string& Part) {
    std::string name = Part;
    std::string index;
    bool hasIndex = false;
    size_t open = Part.find('[');
    if (open != std::string::npos && !Part.empty() && Part.back() == ']') {
        name = Part.substr(0, open);
        index = Part.substr(open + 1, Part.size() - open - 2);
        hasIndex = true;
    }
    std::optional<int64_t> position;
    if (hasIndex) {
        if (auto v = ParseInt64(index)) {
            if (*v < 0) return nullptr;
            position = *v / 1000000;
        }
    }
    int64_t seen = 0;
    for (const auto& n : E.Nodes) {
        if (n->NodeType != ntNode || n->Value != name) continue;
        const auto& child = static_cast<const TXMLElement&>(*n);
        if (!hasIndex) return &child;
        if (position) {
            if (seen++ == *position) return &child;
        } else if (const std::string* a = child.Attribute("index"); a && *a == index) {
            return &child;
        }
    }
    return nullptr;
}

// Constants naming constants deeper than this form a cycle.
constexpr int cMaxConstantDepth = 32;

} // namespace

// ---------------------------------------------------------------------------------------------
// TSC2XMLData

TSC2XMLData::TSC2XMLData()
    : FEvaluator([this](const std::string& c, const std::string& id,
                        const std::string& path) { return CatalogValue(c, id, path); },
                 [this](const std::string& Name) { return ConstantValue(Name); }) {}

TSC2XMLData::~TSC2XMLData() {
    FGenerator.reset();
    TXMLDocument::Clear();
}

std::unique_ptr<TSC2ObjectGeneratorAbstract> TSC2XMLData::CreateGenerator() {
    return std::make_unique<TSC2ObjectGenerator>();
}

TSC2ObjectGeneratorAbstract& TSC2XMLData::Generator() {
    if (!FGenerator) FGenerator = CreateGenerator();
    return *FGenerator;
}

void TSC2XMLData::Clear() {
    FGenerator.reset();
    FHeroes.clear();
    FDefaultElements.clear();
    TXMLDocument::Clear();
    FFed = false;
}

void* TSC2XMLData::NewElement(const std::string& Name, TXMLElementMonoParserOptions& Options, void* Root) {
    if (!Root) {
        // The file's root element: nothing kept of it; only a Catalog's content is read.
        Options.ParseAttrib = false;
        if (Name != "Catalog") Options.ParseInnerElements = false;
        return cCatalogRoot;
    }
    auto element = std::make_unique<TXMLElement>(Name, ntNode);
    TXMLElement* e = element.get();
    if (Root == cCatalogRoot) {
        FullDocument.push_back(std::move(element));
        if (Name == "CHero") FHeroes.push_back(e);
    } else {
        static_cast<TXMLElement*>(Root)->Nodes.push_back(std::move(element));
    }
    return e;
}

void TSC2XMLData::CloseElement(void* Element) {
    if (Element == cCatalogRoot || !Element) return;
    TXMLDocument::CloseElement(Element);
    auto* e = static_cast<TXMLElement*>(Element);
    if (FullDocument.empty() || FullDocument.back().get() != e) return;
    // An entry has just been completed: merge it into its object.
    if (!e->Attribute("id")) {
        const std::string* isDefault = e->Attribute("default");
        if (isDefault && *isDefault == "1") FDefaultElements[e->Value].push_back(e);
    }
    TSC2ObjectGeneratorAbstract& gen = Generator();
    if (!gen.GetClass(e->Value)) return;
    const std::string id = TSC2Object::GetId(*e);
    if (TSC2Object* obj = gen.GetObject(e->Value, id)) obj->Fill(*e, gen);
}

void TSC2XMLData::BindReader(TXMLMonoReader& Reader) {
    TXMLDocument::InitReader(Reader);
    Reader.DefaultParserOptions.ParseAttrib = true;
    Reader.DefaultParserOptions.ParseInnerElements = true;
}

void TSC2XMLData::InitReader(TXMLMonoReader& Reader) {
    BindReader(Reader);
    FFed = true;
}

void TSC2XMLData::LoadCatalog(TStream& Stream) {
    TXMLMonoReader reader;
    BindReader(reader);
    reader.LoadFromStream(&Stream, false);
}

std::string TSC2XMLData::CalculateValue(const std::string& Expr, int) const { return FEvaluator.CalculateValue(Expr); }

std::string TSC2XMLData::ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const {
    return FEvaluator.ReplaceValuesInString(AText, DefaultPrecision);
}

std::optional<int64_t> TSC2XMLData::ConstantValue(const std::string& Name, int Depth) const {
    if (Depth > cMaxConstantDepth) return std::nullopt;
    auto found = ElementsById.find(Name);
    if (found == ElementsById.end()) return std::nullopt;
    // A constant defined again later replaces the earlier definition.
    for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        if ((*it)->Value != "const") continue;
        const std::string* value = (*it)->Attribute("value");
        if (!value) return std::nullopt;
        return EvaluateConstantText(*value, [&](const std::string& Other) { return ConstantValue(Other, Depth + 1); });
    }
    return std::nullopt;
}

int64_t TSC2XMLData::CatalogNumber(const std::string& Text) const {
    if (auto v = ParseFixed(Text)) return *v;
    // Catalog values may name a constant ("$Name", "-$Name").
    if (auto v = EvaluateConstantText(Text, [&](const std::string& Name) { return ConstantValue(Name); })) return *v;
    throw Exception("'" + Text + "' is not a valid number");
}

// The element an entry inherits from: the entry of its parent id with the same element name,
// or, for an entry without a parent, the default element of its element name (the last one
// read, which itself inherits from the ones read before it).
const TXMLElement* TSC2XMLData::InheritedElement(const TXMLElement& E) const {
    if (const std::string* parent = E.Attribute("parent")) {
        auto p = ElementsById.find(*parent);
        if (p != ElementsById.end())
            for (const TXMLElement* cand : p->second)
                if (cand->Value == E.Value) return cand;
        return nullptr;
    }
    auto d = FDefaultElements.find(E.Value);
    if (d == FDefaultElements.end()) return nullptr;
    const auto& defaults = d->second;
    auto self = std::find(defaults.begin(), defaults.end(), &E);
    if (self == defaults.end()) return defaults.back();
    return self == defaults.begin() ? nullptr : *(self - 1);
}

int64_t TSC2XMLData::CatalogValue(const std::string& Catalog, const std::string& Id, const std::string& Path) const {
    auto found = ElementsById.find(Id);
    if (found == ElementsById.end()) return 0;
    const std::string prefix = "C" + Catalog;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t dot = Path.find('.', start);
        parts.push_back(Path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const std::string& last = parts.back();
    // The field as one element of the inheritance chain holds it: an attribute of the element
    // the path leads to, or the value of the child the last part selects.
    auto fieldOf = [&](const TXMLElement& Entry) -> const std::string* {
        const TXMLElement* cur = &Entry;
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            cur = SelectChild(*cur, parts[k]);
            if (!cur) return nullptr;
        }
        if (const std::string* a = cur->Attribute(last)) return a;
        const TXMLElement* child = SelectChild(*cur, last);
        return child ? child->Attribute("value") : nullptr;
    };
    for (const TXMLElement* entry : found->second) {
        if (!StartsWithNoCase(entry->Value, prefix)) continue;
        // A field the entry leaves out is the one it inherits, from its parents and in the
        // end from the default element of its kind, as the game fills it.
        const TXMLElement* e = entry;
        for (int steps = 0; e && steps < cMaxParentSteps; ++steps, e = InheritedElement(*e))
            if (const std::string* v = fieldOf(*e)) return CatalogNumber(*v);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TSC2Resources

std::vector<std::string> SplitTextLines(const std::vector<uint8_t>& Bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) start = 3;
    const char* data = reinterpret_cast<const char*>(Bytes.data());
    while (start < Bytes.size()) {
        size_t end = start;
        while (end < Bytes.size() && Bytes[end] != '\n') ++end;
        size_t len = end - start;
        if (len > 0 && data[start + len - 1] == '\r') --len;
        lines.emplace_back(data + start, len);
        start = end + 1;
    }
    return lines;
}

TSC2Resources::TSC2Resources(std::unique_ptr<TSC2XMLData> XMLData)
    : FXMLData(XMLData ? std::move(XMLData) : std::make_unique<TSC2XMLData>()) {}

TSC2Resources::~TSC2Resources() { DropRootHandler(); }

void TSC2Resources::DropRootHandler() {
    if (FRootHandler && FCASCStorage && FCASCStorage->RootHandler() == FRootHandler.get())
        FCASCStorage->ResetToDefaultRootHandler();
    FRootHandler.reset();
}

void TSC2Resources::InstallRootHandler(std::unique_ptr<TStream> RootFile) {
    if (!RootFile) throw ECASCLoadError("Root file not found");
    std::unique_ptr<TRootHandler> handler = TCASCStorage::CreateRootFile(*RootFile);
    if (!handler) throw ECASCLoadError("Unknown root file format");
    FRootHandler = std::move(handler);
    FCASCStorage->SetRootHandler(FRootHandler.get());
    ReadBuildIds();
}

void TSC2Resources::SetRootHandler(TStream& AStream) {
    if (!FCASCStorage) throw Exception("No game storage");
    Clear();
    DropRootHandler();
    AStream.SetPosition(0);
    auto copy = std::make_unique<TMemoryStream>(AStream.ReadAll());
    InstallRootHandler(std::move(copy));
}

void TSC2Resources::SetRootHandler(const std::string& MD5) {
    if (!FCASCStorage) throw Exception("No game storage");
    Clear();
    DropRootHandler();
    InstallRootHandler(FCASCStorage->GetFileByCKey(MD5));
}

void TSC2Resources::SetRootHandlerEKey(const std::string& EKey) {
    if (!FCASCStorage) throw Exception("No game storage");
    Clear();
    DropRootHandler();
    InstallRootHandler(FCASCStorage->GetFileByEKey(EKey));
}

void TSC2Resources::SetStorage(IGameFileSource* AStorage) {
    DropRootHandler();
    FCASCStorage = nullptr;
    FStorage = AStorage;
    FStorageAdapter.reset();
    ReadBuildIds();
}

void TSC2Resources::SetStorage(TCASCStorage* AStorage) {
    auto adapter = AStorage ? std::make_unique<TCASCFileSource>(*AStorage) : nullptr;
    SetStorage(adapter.get());
    FStorageAdapter = std::move(adapter);
    FCASCStorage = AStorage;
}

std::unique_ptr<TStream> TCASCFileSource::GetFile(const std::string& Name) { return FStorage.GetFile(Name); }

bool TCASCFileSource::HasFile(const std::string& Name) {
    TCASCArray key;
    return FStorage.TryGetCKeyByName(Name, key);
}

std::unique_ptr<TStream> TSC2Resources::GetFile(const std::string& FileName) const {
    return FStorage ? FStorage->GetFile(FileName) : nullptr;
}

void TSC2Resources::ReadBuildIds() {
    auto readNumber = [&](const std::string& name) {
        auto s = GetFile(name);
        if (!s) return 0;
        std::vector<uint8_t> bytes = s->ReadAll();
        size_t i = 0;
        while (i < bytes.size() && !std::isdigit(bytes[i])) ++i;
        int64_t v = 0;
        while (i < bytes.size() && std::isdigit(bytes[i]) && v < 100000000000LL) v = v * 10 + (bytes[i++] - '0');
        return static_cast<int>(std::min<int64_t>(v, INT32_MAX));
    };
    const std::string base = "mods/core." + FModExt + "/base." + FDataExt + "/";
    FProgramBuild = readNumber(base + "BuildId.txt");
    FDataBuild = readNumber(base + "DataBuildId.txt");
}

bool TSC2Resources::ReadLines(const std::string& FileName, std::vector<std::string>& Lines) const {
    auto s = GetFile(FileName);
    if (!s) return false;
    Lines = SplitTextLines(s->ReadAll());
    return true;
}

std::vector<std::string> TSC2Resources::ReadListFile(const std::string& FileName, const std::string& Child,
                                                     const std::string& Attr) const {
    std::vector<std::string> out;
    auto s = GetFile(FileName);
    if (!s) return out;
    TXMLDocument doc;
    TXMLMonoReader reader;
    doc.InitReader(reader);
    reader.DefaultParserOptions.ParseAttrib = true;
    reader.DefaultParserOptions.ParseInnerElements = true;
    reader.LoadFromStream(s.get(), false);
    if (!doc.Root) return out;
    for (const auto& n : doc.Root->Nodes) {
        if (n->NodeType != ntNode || n->Value != Child) continue;
        if (const std::string* v = static_cast<const TXMLElement&>(*n).Attribute(Attr)) out.push_back(*v);
    }
    return out;
}

void TSC2Resources::GetDataFiles(std::vector<std::string>&) {}

void TSC2Resources::GetMods(std::vector<std::string>& List) {
    for (const char* m : {"Mods/Core.SC2Mod", "Mods/Liberty.SC2Mod", "Mods/Swarm.SC2Mod", "Mods/Void.SC2Mod"})
        List.emplace_back(m);
}

void TSC2Resources::Clear() {
    FXMLData->Clear();
    FLocalization.clear();
    FSelectedLocalization = nullptr;
}

void TSC2Resources::LoadFullObjects() {
    Clear();
    // The game's catalogs hold some hundred thousand ids: grown once, not step by step.
    FXMLData->ElementsById.reserve(1 << 17);
    std::vector<std::string> mods;
    GetMods(mods);
    std::vector<std::string> files;
    GetDataFiles(files);
    for (const auto& mod : mods) {
        const std::string prefix = mod + "/base." + FDataExt + "/";
        for (const auto& name : files)
            if (auto s = GetFile(prefix + name)) FXMLData->LoadCatalog(*s);
        for (const auto& path : ReadListFile(prefix + "GameData.xml", "Catalog", "path"))
            if (auto s = GetFile(prefix + path)) FXMLData->LoadCatalog(*s);
    }
}

void TSC2Resources::SetLocalizationIndex(const std::string& Value) {
    std::string code = Value;
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    if (code == FLocalizationIndex) return;
    FLocalizationIndex = code;
    FSelectedLocalization = nullptr;
    if (code.empty()) return;
    auto it = FLocalization.find(code);
    if (it != FLocalization.end()) {
        FSelectedLocalization = it->second.get();
        return;
    }
    auto dict = std::make_unique<TLocalizationDictionary>();
    std::vector<std::string> mods;
    // A set fed with its catalog files takes its texts only from what is fed in as well.
    if (!FXMLData->Fed()) GetMods(mods);
    for (const auto& mod : mods) {
        std::vector<std::string> lines;
        if (ReadLines(mod + "/" + code + "." + FDataExt + "/LocalizedData/GameStrings.txt", lines))
            UpdateLocalization(*dict, lines);
    }
    FSelectedLocalization = dict.get();
    FLocalization[code] = std::move(dict);
}

TLocalizationDictionary& TSC2Resources::Localization(const std::string& Code) {
    std::string code = Code;
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    auto& slot = FLocalization[code];
    if (!slot) slot = std::make_unique<TLocalizationDictionary>();
    if (code == FLocalizationIndex) FSelectedLocalization = slot.get();
    return *slot;
}

void TSC2Resources::UpdateLocalization(TLocalizationDictionary& ALocalization, const std::vector<std::string>& AList) {
    for (const auto& line : AList) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(eq + 1);
        size_t cut = value.find("///");
        if (cut != std::string::npos) value.resize(cut);
        ALocalization[key] = std::move(value);
    }
}

std::string TSC2Resources::GetLocalizedText(const std::string& Name) const {
    if (FSelectedLocalization) {
        std::string key = Name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        auto it = FSelectedLocalization->find(key);
        if (it != FSelectedLocalization->end()) return it->second;
    }
    return "[" + Name + "]";
}

std::string TSC2Resources::ReplaceValuesInString(const std::string& Str, int DefaultPrecision) const {
    return FXMLData->ReplaceValuesInString(Str, DefaultPrecision);
}

bool TSC2Resources::GetAssetFile(const std::string& FileName, TRGBImage& Bmp) {
    std::string name = FileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    auto s = GetFile("mods/heroes.stormmod/base.stormassets/" + name);
    if (!s) return false;
    Bmp = DecodeDDS(*s);
    return true;
}

} // namespace selvaro
