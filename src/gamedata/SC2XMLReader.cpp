/*
 * Loads game catalogs from XML into one element store and answers questions about them: field
 * values with inheritance, constants, generated objects and localized texts. TSC2Resources fetches
 * files by name from its current source, reads the mods in order and passes each catalog to
 * TSC2XMLData. As entries close there, default elements are recorded and generator objects are
 * filled, and later value lookups depend on that record. A storage has to be set before files can
 * be read, and a root handler can be replaced only on a CASC storage. Order of loading matters
 * throughout, since later constants, defaults and texts take precedence over earlier ones.
 */
#include "gamedata/SC2XMLReader.h"

#include "gamedata/CASCStorage.h"

#include <algorithm>
#include <cctype>

namespace selvaro {

namespace {

// A parent chain longer than this is a cycle in the catalogs.
constexpr int cMaxParentSteps = 256;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    // tolower is undefined for negative values, so each char is cast to unsigned char first. An
    // empty prefix matches any string.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Selects a child by one path part: "Name", "Name[<millionths>]" (position) or "Name[Text]"
// (first child whose index attribute is Text).
TCatalogElement SelectChild(const TCatalogElement& E, std::string_view Part) {
    std::string_view name = Part;
    std::string_view index;
    bool hasIndex = false;
    size_t open = Part.find('[');
    // The index counts only when the part ends in ']'. For "Name[2000000]" the name is "Name" and
    // the index "2000000"; a part with '[' but no closing bracket is compared whole as a name.
    if (open != std::string_view::npos && !Part.empty() && Part.back() == ']') {
        name = Part.substr(0, open);
        index = Part.substr(open + 1, Part.size() - open - 2);
        hasIndex = true;
    }
    std::optional<int64_t> position;
    if (hasIndex) {
        // An index that parses as a number is always a position, never compared with the index
        // attribute. 2000000 gives position 2, the third child of that name, and the division
        // drops any fraction, so 1500000 gives position 1.
        if (auto v = ParseInt64(index)) {
            if (*v < 0) return {};
            position = *v / 1000000;
        }
    }
    // Counts only children whose name matches, so siblings of other names do not shift the
    // position.
    int64_t seen = 0;
    for (const TCatalogElement child : E.Children()) {
        if (child.Name() != name) continue;
        if (!hasIndex) return child;
        if (position) {
            if (seen++ == *position) return child;
        } else if (auto a = child.Attribute("index"); a && *a == index) {
            return child;
        }
    }
    return {};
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

TSC2XMLData::~TSC2XMLData() = default;

std::unique_ptr<TSC2ObjectGeneratorAbstract> TSC2XMLData::CreateGenerator() {
    return std::make_unique<TSC2ObjectGenerator>();
}

TSC2ObjectGeneratorAbstract& TSC2XMLData::Generator() {
    // Created on first use. Clear drops it and the next call makes a new one, so a reference must
    // not be kept across Clear.
    if (!FGenerator) FGenerator = CreateGenerator();
    return *FGenerator;
}

std::vector<TCatalogElement> TSC2XMLData::Heroes() const {
    std::vector<TCatalogElement> heroes;
    // Takes elements named exactly "CHero", in entry order; several entries with the same id all
    // appear.
    for (size_t i = 0; i < EntryCount(); ++i)
        if (const TCatalogElement e = Entry(i); e.Name() == "CHero") heroes.push_back(e);
    return heroes;
}

void TSC2XMLData::ReleaseReadBuffer() {
    // clear alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
    FReadBuffer.clear();
    FReadBuffer.shrink_to_fit();
}

// Puts the data back to its state before any load. Defaults and generated objects were made from
// the store's entries, so they are dropped along with it, and the fed mark goes too, which lets
// texts be taken from the mods again.
void TSC2XMLData::Clear() {
    ReleaseReadBuffer();
    FGenerator.reset();
    FDefaultElements.clear();
    FStore.Clear();
    FFed = false;
}

void TSC2XMLData::EntryClosed(const TCatalogElement& E) {
    // An entry without an id but with default="1" is a default element. The lists keep reading
    // order, which InheritedElement relies on to find the previous default.
    if (!E.Attribute("id")) {
        auto isDefault = E.Attribute("default");
        if (isDefault && *isDefault == "1") FDefaultElements[E.NameId()].push_back(E);
    }
    TSC2ObjectGeneratorAbstract& gen = Generator();
    // Element names the generator has no class for produce no object; their entries can still be
    // looked up in the store.
    if (!gen.GetClass(E.Name())) return;
    const std::string id = TSC2Object::GetId(E);
    if (TSC2Object* obj = gen.GetObject(E.Name(), id)) obj->Fill(E, gen);
}

void TSC2XMLData::LoadCatalog(const uint8_t* Data, size_t Size) { FStore.LoadCatalog(Data, Size, this); }

void TSC2XMLData::LoadCatalog(TStream& Stream) {
    // Files in memory are read where they are; others are read whole first.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&Stream)) {
        LoadCatalog(memory->Memory(), static_cast<size_t>(memory->Size()));
        return;
    }
    // Read into one buffer that is kept for the next file (its memory is not asked for again
    // file by file). A stated size is made room for up to 64 MiB; more grows as it arrives.
    Stream.SetPosition(0);
    // The extra byte leaves room after a file of the stated size, so the read that finds the end
    // does not double the buffer. For 1000 bytes the buffer has at least 1001, and the second read
    // asks for what is left and gets 0. A negative size counts as 0 and starts with at least one
    // byte.
    const size_t want = static_cast<size_t>(std::clamp<int64_t>(Stream.Size(), 0, int64_t(64) << 20)) + 1;
    if (FReadBuffer.size() < want) FReadBuffer.resize(want);
    size_t filled = 0;
    for (;;) {
        if (filled == FReadBuffer.size()) FReadBuffer.resize(FReadBuffer.size() * 2);
        // One read asks for at most 1 GiB so that the count fits the int32_t parameter.
        const size_t room = std::min<size_t>(FReadBuffer.size() - filled, 1 << 30);
        const int32_t got = Stream.Read(FReadBuffer.data() + filled, static_cast<int32_t>(room));
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    // Only the filled part is passed on, because the buffer may be larger and still hold bytes of
    // an earlier file.
    LoadCatalog(FReadBuffer.data(), filled);
}

void TSC2XMLData::FeedCatalog(TStream& Stream) {
    // The mark makes SetLocalizationIndex leave out the texts of the mods.
    FFed = true;
    LoadCatalog(Stream);
}

std::string TSC2XMLData::CalculateValue(const std::string& Expr, int) const { return FEvaluator.CalculateValue(Expr); }

std::string TSC2XMLData::ReplaceValuesInString(const std::string& AText, int DefaultPrecision) const {
    return FEvaluator.ReplaceValuesInString(AText, DefaultPrecision);
}

std::optional<int64_t> TSC2XMLData::ConstantValue(const std::string& Name, int Depth) const {
    // Each constant named inside another adds one to Depth. A constant that names itself is
    // therefore given up at depth 33 with no value instead of recursing without end.
    if (Depth > cMaxConstantDepth) return std::nullopt;
    const TCatalogIdRange found = ElementsWithId(Name);
    // A constant defined again later replaces the earlier definition.
    TCatalogElement last;
    // Other kinds of elements may carry the same id, so only "const" elements are considered.
    for (const TCatalogElement e : found)
        if (e.Name() == "const") last = e;
    if (!last) return std::nullopt;
    auto value = last.Attribute("value");
    if (!value) return std::nullopt;
    return EvaluateConstantText(*value, [&](const std::string& Other) { return ConstantValue(Other, Depth + 1); });
}

int64_t TSC2XMLData::CatalogNumber(std::string_view Text) const {
    // Plain numbers are tried first, and constants only for what is left. Text that is neither
    // throws, unlike a missing entry or field, for which CatalogValue returns 0.
    if (auto v = ParseFixed(Text)) return *v;
    // Catalog values may name a constant ("$Name", "-$Name").
    if (auto v = EvaluateConstantText(Text, [&](const std::string& Name) { return ConstantValue(Name); })) return *v;
    throw Exception("'" + std::string(Text) + "' is not a valid number");
}

// The element an entry inherits from: the entry of its parent id with the same element name,
// or, for an entry without a parent, the default element of its element name (the last one
// read, which itself inherits from the ones read before it).
TCatalogElement TSC2XMLData::InheritedElement(const TCatalogElement& E) const {
    // A named parent must have the same element name as the entry. If none is found the chain ends
    // here; the default element is not used in its place.
    if (auto parent = E.Attribute("parent")) {
        for (const TCatalogElement cand : ElementsWithId(*parent))
            if (cand.NameId() == E.NameId()) return cand;
        return {};
    }
    auto d = FDefaultElements.find(E.NameId());
    if (d == FDefaultElements.end()) return {};
    const auto& defaults = d->second;
    // With defaults D1, D2, D3 in reading order, an ordinary entry is not in the list and inherits
    // from D3. D3 itself inherits from D2, and D1 from nothing, which ends the chain.
    auto self = std::find(defaults.begin(), defaults.end(), E);
    if (self == defaults.end()) return defaults.back();
    return self == defaults.begin() ? TCatalogElement() : *(self - 1);
}

int64_t TSC2XMLData::CatalogValue(const std::string& Catalog, const std::string& Id, const std::string& Path) const {
    const TCatalogIdRange found = ElementsWithId(Id);
    if (found.empty()) return 0;
    // The catalog is matched as a prefix of the element name, ignoring case: "Effect" accepts
    // CEffectDamage as well as other elements starting with CEffect.
    const std::string prefix = "C" + Catalog;
    std::vector<std::string_view> parts;
    const std::string_view path(Path);
    // Splits the path at its dots. Even an empty path gives one (empty) part, so parts.back() is
    // valid. The parts are views into Path and are used only within this call.
    for (size_t start = 0;;) {
        size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::string_view last = parts.back();
    // The field as one element of the inheritance chain holds it: an attribute of the element
    // the path leads to, or the value of the child the last part selects.
    auto fieldOf = [&](const TCatalogElement& Entry) -> std::optional<std::string_view> {
        TCatalogElement cur = Entry;
        // Follows all parts but the last. For "Cost.Resource[Minerals]" this leads to the Cost
        // child; no attribute has the name of the last part, so the Resource child with index
        // "Minerals" is selected and its value attribute read.
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            cur = SelectChild(cur, parts[k]);
            if (!cur) return std::nullopt;
        }
        if (auto a = cur.Attribute(last)) return a;
        const TCatalogElement child = SelectChild(cur, last);
        // A child without a value attribute counts as a missing field, so the search goes on up
        // the chain.
        return child ? child.Attribute("value") : std::nullopt;
    };
    for (const TCatalogElement entry : found) {
        if (!StartsWithNoCase(entry.Name(), prefix)) continue;
        // A field the entry leaves out is the one it inherits, from its parents and in the
        // end from the default element of its kind, as the game fills it.
        TCatalogElement e = entry;
        // The whole path is tried anew on each ancestor, so a position such as Name[1000000]
        // counts children within one element and not across the chain. The step limit ends the
        // walk when parents refer to each other.
        for (int steps = 0; e && steps < cMaxParentSteps; ++steps, e = InheritedElement(e))
            if (auto v = fieldOf(e)) return CatalogNumber(*v);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TSC2Resources

std::vector<std::string> SplitTextLines(const std::vector<uint8_t>& Bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first line's key.
    if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) start = 3;
    const char* data = reinterpret_cast<const char*>(Bytes.data());
    while (start < Bytes.size()) {
        size_t end = start;
        while (end < Bytes.size() && Bytes[end] != '\n') ++end;
        size_t len = end - start;
        // Accepts both line endings. "a\r\n\nb" gives "a", "" and "b"; a line break at the very
        // end adds no empty line.
        if (len > 0 && data[start + len - 1] == '\r') --len;
        lines.emplace_back(data + start, len);
        start = end + 1;
    }
    return lines;
}

// A null XMLData is replaced by a plain TSC2XMLData, because the other methods use FXMLData
// without checking it.
TSC2Resources::TSC2Resources(std::unique_ptr<TSC2XMLData> XMLData)
    : FXMLData(XMLData ? std::move(XMLData) : std::make_unique<TSC2XMLData>()) {}

TSC2Resources::~TSC2Resources() { DropRootHandler(); }

void TSC2Resources::DropRootHandler() {
    // The storage holds a plain pointer to the handler, so it must let go before the handler is
    // destroyed. A handler set by someone else since then is left in place. The storage must still
    // exist when this runs, including from the destructor.
    if (FRootHandler && FCASCStorage && FCASCStorage->RootHandler() == FRootHandler.get())
        FCASCStorage->ResetToDefaultRootHandler();
    FRootHandler.reset();
}

// Callers have checked FCASCStorage and dropped the old handler. If this throws, no handler of
// ours is installed.
void TSC2Resources::InstallRootHandler(std::unique_ptr<TStream> RootFile) {
    if (!RootFile) throw ECASCLoadError("Root file not found");
    std::unique_ptr<TRootHandler> handler = TCASCStorage::CreateRootFile(*RootFile);
    if (!handler) throw ECASCLoadError("Unknown root file format");
    FRootHandler = std::move(handler);
    FCASCStorage->SetRootHandler(FRootHandler.get());
    // Files are found by name through the root, so the build numbers are read again once the new
    // one is in place.
    ReadBuildIds();
}

void TSC2Resources::SetRootHandler(TStream& AStream) {
    if (!FCASCStorage) throw Exception("No game storage");
    Clear();
    DropRootHandler();
    AStream.SetPosition(0);
    // The caller keeps AStream, while InstallRootHandler takes ownership of its stream, so it gets
    // a copy in memory.
    auto copy = std::make_unique<TMemoryStream>(AStream.ReadAll());
    InstallRootHandler(std::move(copy));
}

void TSC2Resources::SetRootHandler(const std::string& MD5) {
    if (!FCASCStorage) throw Exception("No game storage");
    Clear();
    DropRootHandler();
    // The text in MD5 is used as a content key, which finds the file without a root handler.
    InstallRootHandler(FCASCStorage->GetFileByCKey(MD5));
}

void TSC2Resources::SetRootHandlerEKey(const std::string& EKey) {
    if (!FCASCStorage) throw Exception("No game storage");
    Clear();
    DropRootHandler();
    InstallRootHandler(FCASCStorage->GetFileByEKey(EKey));
}

void TSC2Resources::SetStorage(IGameFileSource* AStorage) {
    // Must come first, while FCASCStorage still points to the storage that uses the handler.
    DropRootHandler();
    // Texts read from another storage do not belong to this one.
    if (AStorage != FStorage) {
        FLocalization.clear();
        FSelectedLocalization = nullptr;
    }
    // Without a CASC storage SetRootHandler throws; the overload for TCASCStorage sets this again
    // after the call.
    FCASCStorage = nullptr;
    FStorage = AStorage;
    FStorageAdapter.reset();
    ReadBuildIds();
}

void TSC2Resources::SetStorage(TCASCStorage* AStorage) {
    auto adapter = AStorage ? std::make_unique<TCASCFileSource>(*AStorage) : nullptr;
    SetStorage(adapter.get());
    // Stored only after the call above, which resets FStorageAdapter and would destroy the new
    // adapter. Being allocated while the old one still exists, a new adapter has a different
    // address, so setting the same storage again also drops the texts.
    FStorageAdapter = std::move(adapter);
    FCASCStorage = AStorage;
}

std::unique_ptr<TStream> TCASCFileSource::GetFile(const std::string& Name) { return FStorage.GetFile(Name); }

bool TCASCFileSource::HasFile(const std::string& Name) {
    TCASCArray key;
    return FStorage.TryGetCKeyByName(Name, key);
}

std::unique_ptr<TStream> TSC2Resources::GetFile(const std::string& FileName) const {
    // No source gives the same null result as the missing files callers already handle.
    return FStorage ? FStorage->GetFile(FileName) : nullptr;
}

void TSC2Resources::ReadBuildIds() {
    // Reads the first run of digits in the file: "B12345" gives 12345. A missing file or one
    // without digits gives 0. The bound on v stops long runs before int64_t overflows, and the
    // result is then limited to INT32_MAX.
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
    // Lines is left as it was when the file is missing.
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
    // The parser options have to be set before the load, as they decide what ends up in the
    // document.
    reader.DefaultParserOptions.ParseAttrib = true;
    reader.DefaultParserOptions.ParseInnerElements = true;
    reader.LoadFromStream(s.get(), false);
    if (!doc.Root) return out;
    // Only direct children of the root are looked at. With Child "Catalog" and Attr "path",
    // <Catalog path="a.xml"/> adds "a.xml"; elements lacking the attribute are skipped.
    for (const auto& n : doc.Root->Nodes) {
        if (n->NodeType != ntNode || n->Value != Child) continue;
        if (const std::string* v = static_cast<const TXMLElement&>(*n).Attribute(Attr)) out.push_back(*v);
    }
    return out;
}

// Adds no names, so with this list LoadFullObjects loads only what each GameData.xml names.
void TSC2Resources::GetDataFiles(std::vector<std::string>&) {}

// The order is the load order: a constant, default or text in a later mod takes precedence over
// one in an earlier mod. Names are appended to List.
void TSC2Resources::GetMods(std::vector<std::string>& List) {
    for (const char* m : {"Mods/Core.SC2Mod", "Mods/Liberty.SC2Mod", "Mods/Swarm.SC2Mod", "Mods/Void.SC2Mod"})
        List.emplace_back(m);
}

void TSC2Resources::Clear() {
    FXMLData->Clear();
    FLocalization.clear();
    // Points into FLocalization, so it must be reset whenever that map is cleared.
    FSelectedLocalization = nullptr;
}

void TSC2Resources::LoadFullObjects() {
    // The catalogs are read afresh; texts already read from this storage stay (SetStorage and
    // SetRootHandler drop them), so that a language chosen before the load is not read twice.
    FXMLData->Clear();
    std::vector<std::string> mods;
    GetMods(mods);
    std::vector<std::string> files;
    GetDataFiles(files);
    // For each mod the fixed files come first, then those its GameData.xml lists. Files the
    // storage does not have are skipped.
    for (const auto& mod : mods) {
        const std::string prefix = mod + "/base." + FDataExt + "/";
        for (const auto& name : files)
            if (auto s = GetFile(prefix + name)) FXMLData->LoadCatalog(*s);
        for (const auto& path : ReadListFile(prefix + "GameData.xml", "Catalog", "path"))
            if (auto s = GetFile(prefix + path)) FXMLData->LoadCatalog(*s);
    }
    // The buffer was kept between files to save allocations and is of no use after the last one.
    FXMLData->ReleaseReadBuffer();
}

void TSC2Resources::SetLocalizationIndex(const std::string& Value) {
    std::string code = Value;
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    if (code == FLocalizationIndex) return;
    FLocalizationIndex = code;
    FSelectedLocalization = nullptr;
    // An empty code selects no language, and GetLocalizedText then returns names in brackets.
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
    // The pointer is taken before the move and stays valid, because moving the unique_ptr does not
    // move the dictionary. The dictionary is kept even when no text file was found, so choosing
    // the language again does not search the mods.
    FSelectedLocalization = dict.get();
    FLocalization[code] = std::move(dict);
}

TLocalizationDictionary& TSC2Resources::Localization(const std::string& Code) {
    std::string code = Code;
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    auto& slot = FLocalization[code];
    if (!slot) slot = std::make_unique<TLocalizationDictionary>();
    // Selects the dictionary when its language is the current one. After Clear, for example, the
    // code is still set but nothing is selected, and texts put in here become visible at once.
    if (code == FLocalizationIndex) FSelectedLocalization = slot.get();
    return *slot;
}

// Adds lines of the form key=value, overwriting keys already present.
// "Unit/Name/Marine=Marine///note" stores "Marine" under "unit/name/marine". The split is at the
// first '=', so values may contain more; lines without one are skipped.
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
    // Keys are stored in lower case, so the name is lowered for the lookup. A text not found comes
    // back as the name in its given case, in brackets.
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
    // Asset names may use backslashes, while storage paths here use '/'. "Textures\a.dds" is
    // looked up as "Textures/a.dds" below the fixed folder. A missing file returns false and
    // leaves Bmp unchanged.
    std::replace(name.begin(), name.end(), '\\', '/');
    auto s = GetFile("mods/heroes.stormmod/base.stormassets/" + name);
    if (!s) return false;
    Bmp = DecodeDDS(*s);
    return true;
}

} // namespace selvaro
