/*
 * Turns entries of the game's XML catalogs into typed, linked objects. A registry finds or creates
 * an object by class and id; Fill then merges one entry element into it: attributes first,
 * inheritance on the first merge only, then child elements, then texts and links. The parsers at
 * the top serve the field readers, which store texts as read. Resolution looks linked ids up in
 * the same registry and creates empty objects for ids not met yet, so links may point forward.
 * Inheritance copies only what the source holds at that moment, so parents and defaults must be
 * filled before their heirs.
 */
#include "gamedata/SC2Objects.h"

#include <charconv>
#include <cmath>

namespace selvaro {

// ---------------------------------------------------------------------------------------------
// Element helpers and number parsing

std::string_view ValueOf(const TCatalogElement& XML) {
    auto v = XML.Attribute("value");
    return v ? *v : std::string_view();
}

std::string_view PropertyOf(const TCatalogElement& XML, std::string_view K) {
    // An attribute that is present but empty still wins over a child element.
    if (auto a = XML.Attribute(K)) return *a;
    for (const TCatalogElement n : XML.Children()) {
        if (n.Name() != K) continue;
        // A child of the right name without a value attribute does not end the search; a later one
        // of the same name can still supply the text.
        if (auto v = n.Attribute("value")) return *v;
    }
    return {};
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Parses the whole text as a double (full stop as separator); false when it is not a number.
bool ParseDouble(std::string_view s, double& out) {
    // from_chars accepts neither leading blanks nor a plus sign, so both are removed before the
    // call.
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    // The end check rejects trailing text: "12abc" returns false although out has already received
    // 12, so callers may use out only after a true result.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Keeps empty pieces and yields at least one: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty string. Callers may therefore read the first piece without a size check.
std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

std::vector<std::string> NameList(std::string_view s) {
    std::vector<std::string> out;
    s = Trim(s);
    if (s.empty() || s == "-") return out;
    for (auto& n : Split(s, ',')) {
        std::string_view t = Trim(n);
        // Empty pieces are dropped, so "A, B,," gives A and B. The name is copied because t only
        // views a string of the temporary split result.
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

} // namespace

int32_t CatalogInt(std::string_view Text) {
    std::string_view s = Trim(Text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int32_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Partly numeric and overflowing texts count as no number: "1.5" stops at the full stop and
    // "3000000000" does not fit int32_t, so both give 0.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return 0;
    return v;
}

double CatalogDouble(std::string_view Text) {
    double v = 0;
    // The literal 0.0 matters, since a failed parse can leave a partial number in v.
    return ParseDouble(Text, v) ? v : 0.0;
}

// Rounds to the nearest step and does not wrap full turns: 90 degrees is 2047.75 steps, stored as
// 2048, while 720 degrees becomes 16382.
TDegree TDegree::FromDegrees(double Deg) { return TDegree{static_cast<int32_t>(std::lround(Deg / 360.0 * 8191.0))}; }
TPeriod TPeriod::FromSeconds(double S) {
    // One second is (1 - 0.0625) * 16 = 15 steps. Zero seconds would give -1, which the clamp
    // turns into 0 before the cast to unsigned; without it the value would wrap to a huge period.
    return TPeriod{static_cast<uint32_t>(std::max(0L, std::lround((S - 0.0625) * 16.0)))};
}
// For example 0.3 * 256 = 76.8 is stored as 77 and reads back as about 0.3008.
TFraction TFraction::FromNumber(double X) { return TFraction{static_cast<int32_t>(std::lround(X * 256.0))}; }

bool TFlags::Has(const std::string& Name) const {
    for (const auto& i : Items)
        if (i == Name) return true;
    return false;
}

void TFlags::Edit(const TCatalogElement& XML) {
    auto index = XML.Attribute("index");
    // An element without an index names no flag and is ignored.
    if (!index) return;
    auto value = XML.Attribute("value");
    if (value && *value == "0") {
        for (auto it = Items.begin(); it != Items.end(); ++it)
            if (*it == *index) {
                // Names are added only when absent, so one erase is enough. The loop must stop
                // here because erase invalidates the iterator.
                Items.erase(it);
                break;
            }
    } else if (!Has(std::string(*index))) {
        Items.emplace_back(*index);
    }
}

void AddUnique(std::vector<std::string>& List, std::string_view Value) {
    for (const auto& s : List)
        if (s == Value) return;
    List.emplace_back(Value);
}

void EditNameList(std::vector<std::string>& List, const TCatalogElement& XML) {
    auto index = XML.Attribute("index");
    if (!index) return;
    auto value = XML.Attribute("value");
    // Here an absent value removes the name, the opposite of TFlags::Edit, where it adds one. The
    // two are not interchangeable.
    const std::string_view v = value ? *value : std::string_view("0");
    if (v == "0") {
        for (auto it = List.begin(); it != List.end(); ++it)
            if (*it == *index) {
                List.erase(it);
                break;
            }
    } else {
        AddUnique(List, *index);
    }
}

// ---------------------------------------------------------------------------------------------
// Field readers

void ReadFieldText(std::string& F, std::string_view V) { F.assign(V); }
void ReadFieldText(TReplacedString& F, std::string_view V) { F.Set(V); }
// Only the exact text "1" is true; "true" or " 1" read as false.
void ReadFieldText(bool& F, std::string_view V) { F = V == "1"; }
void ReadFieldText(int32_t& F, std::string_view V) { F = CatalogInt(V); }
void ReadFieldText(double& F, std::string_view V) { F = CatalogDouble(V); }
void ReadFieldText(float& F, std::string_view V) { F = static_cast<float>(CatalogDouble(V)); }
void ReadFieldText(TDegree& F, std::string_view V) { F = TDegree::FromDegrees(CatalogDouble(V)); }
void ReadFieldText(TFraction& F, std::string_view V) { F = TFraction::FromNumber(CatalogDouble(V)); }

void ReadFieldText(TSC2Color& F, std::string_view V) {
    uint32_t v = 0;
    // Each step shifts the earlier components up one byte: "1,2,3" gives 1 * 65536 + 2 * 256 + 3 =
    // 66051. Components are not clamped, so 256 carries into its neighbour, and a fifth component
    // pushes the first one out.
    for (const auto& c : Split(V, ',')) v = v * 256 + static_cast<uint32_t>(CatalogInt(c));
    F.Value = v;
}

void ReadFieldText(TOffset& F, std::string_view V) {
    auto parts = Split(V, ',');
    // The reset makes missing components 0 rather than leftovers: "1,2" read over 4, 5, 6 gives 1,
    // 2, 0.
    F = TOffset{};
    if (parts.size() > 0) F.X = CatalogDouble(parts[0]);
    if (parts.size() > 1) F.Y = CatalogDouble(parts[1]);
    if (parts.size() > 2) F.Z = CatalogDouble(parts[2]);
}

void ReadFieldText(TMinMax<double>& F, std::string_view V) {
    auto parts = Split(V, ',');
    // A text with one number changes Min alone; Max keeps its earlier, possibly inherited value.
    F.Min = CatalogDouble(parts[0]);
    if (parts.size() > 1) F.Max = CatalogDouble(parts[1]);
}

void ReadFieldText(TRequiredExcluded<std::string>& F, std::string_view V) {
    // Without a ";" the whole text names required filters.
    size_t semi = V.find(';');
    // Both lists are replaced, not merged with earlier ones. With no semicolon, semi is npos and
    // substr takes the whole text.
    F.Required = NameList(V.substr(0, semi));
    F.Excluded = semi == std::string_view::npos ? std::vector<std::string>{} : NameList(V.substr(semi + 1));
}

void ReadFieldText(TAbilCommand& F, std::string_view V) {
    F.FullText.assign(V);
    // Drops the ability found for the previous text; FinalLoad looks up the new one.
    F.Ability = nullptr;
}

void ReadFieldText(TError& F, std::string_view V) { F.FullText.assign(V); }

void ResolveField(TReplacedString& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract&) {
    // OriginalString stays untouched, so the text can be substituted again after a later merge has
    // changed the owner's attributes.
    F.FinalString = Owner.ConvertString(F.OriginalString);
}

void TAbilCommand::FinalLoad(const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    // Substitution comes before the split, so a placeholder may stand for the ability id, the
    // command or both.
    std::string text = Owner.ConvertString(FullText);
    size_t comma = text.find(',');
    if (comma != std::string::npos) {
        Ability = dynamic_cast<TSC2Ability*>(Generator.GetObject("CAbil", text.substr(0, comma)));
        // Only the first comma separates; any later ones stay in the command.
        Command = text.substr(comma + 1);
    } else {
        Ability = dynamic_cast<TSC2Ability*>(Generator.GetObject("CAbil", text));
        Command.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// TSC2Object

void TSC2Object::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    // Derived classes call this before resolving their own fields. It runs after each merge, so
    // every step must give a correct result when repeated.
    ResolveField(FEditorDescription, *this, Generator);
    ResolveField(FEditorPrefix, *this, Generator);
    ResolveField(FEditorSuffix, *this, Generator);
}

std::string TSC2Object::GetId(const TCatalogElement& XML) {
    if (auto id = XML.Attribute("id")) return std::string(*id);
    auto d = XML.Attribute("default");
    // An unnamed default takes its element name as id. Fill relies on this to tell it from a named
    // default.
    if (d && *d == "1") return std::string(XML.Name());
    return {};
}

bool TSC2Object::ReadValue(const TCatalogElement& XML) {
    const std::string_view n = XML.Name();
    if (n == "EditorDescription") FEditorDescription.Set(ValueOf(XML));
    else if (n == "EditorPrefix") FEditorPrefix.Set(ValueOf(XML));
    else if (n == "EditorSuffix") FEditorSuffix.Set(ValueOf(XML));
    else {
        // This base reader comes last in the chain of ReadValue calls, so elements that no class
        // reader claimed collect here, over all merges of the object.
        FCustomElements.push_back(XML);
        return false;
    }
    return true;
}

void TSC2Object::SetExtension(std::string_view AExtension) {
    // An empty extension is open: an object created through a link to the bare class has none, and
    // its first real entry can still fix it. After that only the same or an empty extension is
    // accepted.
    if (FExtension.empty()) FExtension = AExtension;
    else if (!AExtension.empty() && AExtension != FExtension) throw Exception("Can't change object subtype");
}

void TSC2Object::Fill(const TCatalogElement& XML, TSC2ObjectGeneratorAbstract& Generator) {
    const std::string className = XMLClass();
    const std::string_view elementName = XML.Name();
    // "CAbilEffectTarget" under class "CAbil" gives "EffectTarget". The length test keeps substr
    // from throwing when the element name is shorter than the class name.
    SetExtension(elementName.size() >= className.size() ? elementName.substr(className.size()) : std::string_view());
    // Attributes go in before inheritance because Assign adds only those still missing, which lets
    // the element's own values win.
    for (const TCatalogAttribute a : XML.Attributes()) SetAttribute(a.Name(), a.Value());
    // Only the first element of an object inherits. Inheriting again on a later merge would
    // overwrite fields that earlier elements had set.
    if (!FLoaded) {
        FLoaded = true;
        auto parent = XML.Attribute("parent");
        auto def = XML.Attribute("default");
        if (parent) {
            // An explicit parent takes precedence over default="1": such an entry is not
            // registered as a default. A parent not met yet is created empty, and then there is
            // nothing to inherit.
            Assign(Generator.GetObject(className, std::string(*parent)));
        } else if (def && *def == "1") {
            const std::string id = Id();
            // Registered before the lookups below, so the default of the bare class finds itself
            // there; Assign ignores an object assigned to itself.
            Generator.AddDefaultObject(className, id, this);
            // Defaults form a chain: a named default inherits from the default of its element
            // name, and that one, whose id equals the element name, from the default of the bare
            // class.
            if (id != elementName) Assign(Generator.GetDefaultObject(className, std::string(elementName)));
            else Assign(Generator.GetDefaultObject(className, className));
        } else {
            // With no default registered for this element name nothing is inherited, even if the
            // bare class has a default.
            Assign(Generator.GetDefaultObject(className, std::string(elementName)));
        }
    }
    // Children are read after inheritance so that they override it.
    for (const TCatalogElement n : XML.Children()) ReadValue(n);
    FinalLoad(Generator);
}

void TSC2Object::Assign(const TSC2Object* Obj) {
    if (!Obj || Obj == this) return;
    // The unsubstituted text is copied, so that "##id##" inherited from a parent later yields the
    // heir's id and not the parent's.
    FEditorDescription.Set(Obj->FEditorDescription.OriginalString);
    FEditorPrefix.Set(Obj->FEditorPrefix.OriginalString);
    FEditorSuffix.Set(Obj->FEditorSuffix.OriginalString);
    // This can bring in the source's "parent" and "default" attributes as well, so Parent() may
    // return an inherited value. Fill asks the element itself for these two.
    for (const auto& [name, value] : Obj->FAttributes)
        if (!FindAttribute(name)) FAttributes.emplace_back(name, value);
}

void TSC2Object::SetAttribute(std::string_view Name, std::string_view Value) {
    for (auto& a : FAttributes)
        if (a.first == Name) {
            // Replacing in place keeps the order in which attributes were first met.
            a.second.assign(Value);
            return;
        }
    FAttributes.emplace_back(Name, Value);
}

std::string TSC2Object::ConvertString(std::string_view Str) const {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t open = Str.find("##", pos);
        if (open == std::string_view::npos) break;
        size_t close = Str.find("##", open + 2);
        // An opening "##" without a partner is no placeholder and stays in the output.
        if (close == std::string_view::npos) break;
        out.append(Str.substr(pos, open - pos));
        // An unknown name is replaced by nothing. Inserted values are not scanned again, so a "##"
        // inside an attribute is not expanded: with id Blink, "a/##id##/b" becomes "a/Blink/b".
        if (const std::string* v = FindAttribute(Str.substr(open + 2, close - open - 2))) out += *v;
        pos = close + 2;
    }
    out.append(Str.substr(pos));
    return out;
}

bool TSC2Categories::ReadValue(const TCatalogElement& XML) {
    if (XML.Name() == "EditorCategories") {
        FEditorCategories = ValueOf(XML);
        return true;
    }
    return TSC2Object::ReadValue(XML);
}

// ---------------------------------------------------------------------------------------------
// Registry

TSC2ObjectGeneratorAbstract::TEntry* TSC2ObjectGeneratorAbstract::Find(std::string_view AXMLClass) {
    // The first registered name that is a prefix wins, so "CAbilEffectTarget" finds "CAbil". A
    // class whose name extends another registered name must be registered before it.
    for (auto& e : FSupportedClassesList)
        if (AXMLClass.substr(0, e->Name.size()) == e->Name) return e.get();
    return nullptr;
}

const TSC2ObjectGeneratorAbstract::TEntry* TSC2ObjectGeneratorAbstract::Find(std::string_view AXMLClass) const {
    return const_cast<TSC2ObjectGeneratorAbstract*>(this)->Find(AXMLClass);
}

const TSC2ObjectClass* TSC2ObjectGeneratorAbstract::GetClass(std::string_view AXMLClass) const {
    const TEntry* e = Find(AXMLClass);
    return e ? e->Data.UsedClass : nullptr;
}

TSC2Object* TSC2ObjectGeneratorAbstract::GetObject(std::string_view AXMLClass, const std::string& ID) {
    TEntry* e = Find(AXMLClass);
    if (!e) return nullptr;
    // Ids are unique per registered class, not per extension, so "CAbil" and "CAbilEffectTarget"
    // with the same id share one object.
    auto it = e->Data.ById.find(ID);
    if (it != e->Data.ById.end()) return it->second;
    return CreateObject(AXMLClass, ID, e->Data);
}

std::unordered_map<std::string, TSC2Object*>* TSC2ObjectGeneratorAbstract::GetObjectDictionary(std::string_view AXMLClass) {
    TEntry* e = Find(AXMLClass);
    return e ? &e->Data.ById : nullptr;
}

const std::vector<std::unique_ptr<TSC2Object>>* TSC2ObjectGeneratorAbstract::GetObjectList(std::string_view AXMLClass) {
    TEntry* e = Find(AXMLClass);
    return e ? &e->Data.ByIndex : nullptr;
}

void TSC2ObjectGeneratorAbstract::AddDefaultObject(const std::string& ClassType, const std::string& ID, TSC2Object* Obj) {
    // Fill gets here at most once per object, so a repeated key means two different objects claim
    // the same default.
    if (!FDefaultObject.emplace(ClassType + ID, Obj).second) throw Exception("Duplicates not allowed");
}

TSC2Object* TSC2ObjectGeneratorAbstract::GetDefaultObject(const std::string& ClassType, const std::string& ID) const {
    auto it = FDefaultObject.find(ClassType + ID);
    return it == FDefaultObject.end() ? nullptr : it->second;
}

TSC2Object* TSC2ObjectGeneratorAbstract::CreateObject(std::string_view AXMLClass, const std::string& ID,
                                                      TSC2GeneratorData& Data) {
    const size_t skip = std::string_view(Data.UsedClass->XMLClass).size();
    std::string extension(AXMLClass.size() > skip ? AXMLClass.substr(skip) : std::string_view());
    // The index is taken before the object is appended and thus equals its position in ByIndex.
    auto obj = Data.UsedClass->Create(extension, static_cast<int>(Data.ByIndex.size()));
    obj->SetAttribute("id", ID);
    TSC2Object* raw = obj.get();
    // The raw pointer stays valid after the move below, since moving a unique_ptr does not move
    // the object.
    Data.ById[ID] = raw;
    Data.ByIndex.push_back(std::move(obj));
    return raw;
}

void TSC2ObjectGeneratorAbstract::RegisterClass(const TSC2ObjectClass* Class) {
    for (auto& e : FSupportedClassesList)
        if (e->Name == Class->XMLClass) {
            e->Data.UsedClass = Class;
            return;
        }
    auto e = std::make_unique<TEntry>();
    e->Name = Class->XMLClass;
    e->Data.UsedClass = Class;
    FSupportedClassesList.push_back(std::move(e));
}

// None of these names is a prefix of another, so their order does not affect lookups; check that
// again when adding a class.
void TSC2ObjectGenerator::RegisterClasses() {
    RegisterClass(ClassOf<TSC2Button>());
    RegisterClass(ClassOf<TSC2Ability>());
    RegisterClass(ClassOf<TSC2Unit>());
    RegisterClass(ClassOf<TSC2Effect>());
    RegisterClass(ClassOf<TSC2Validator>());
    RegisterClass(ClassOf<TSC2Actor>());
    RegisterClass(ClassOf<TSC2Item>());
    RegisterClass(ClassOf<TSC2Requirement>());
    RegisterClass(ClassOf<TSC2Behavior>());
    RegisterClass(ClassOf<TSC2Talent>());
}

// ---------------------------------------------------------------------------------------------
// Classes

void TSC2Button::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    TSC2Object::FinalLoad(Generator);
    ResolveOwnFields(*this, Generator);
}

bool TSC2Button::ReadValue(const TCatalogElement& XML) {
    // The short circuit matters: the base reader would file an element already read here under the
    // custom elements.
    return ReadOwnField(*this, XML) || TSC2Object::ReadValue(XML);
}

void TSC2Button::Assign(const TSC2Object* Obj) {
    TSC2Object::Assign(Obj);
    auto* src = dynamic_cast<const TSC2Button*>(Obj);
    // An object of another class passes on only what the base Assign copied.
    if (!src || src == this) return;
    const TSC2Button& Src = *src;
    // Fields are copied whole, with the source's resolved texts and pointers. The FinalLoad at the
    // end of Fill works them out again from the original texts with this object's attributes.
    SC2_BUTTON_FIELDS(SC2_COPY_FIELD)
}

void TSC2Talent::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    TSC2Object::FinalLoad(Generator);
    ResolveOwnFields(*this, Generator);
}

bool TSC2Talent::ReadValue(const TCatalogElement& XML) {
    return ReadOwnField(*this, XML) || TSC2Object::ReadValue(XML);
}

void TSC2Ability::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    TSC2Categories::FinalLoad(Generator);
    ResolveOwnFields(*this, Generator);
}

bool TSC2Ability::ReadValue(const TCatalogElement& XML) {
    return ReadOwnField(*this, XML) || TSC2Categories::ReadValue(XML);
}

void TSC2Ability::Assign(const TSC2Object* Obj) {
    TSC2Categories::Assign(Obj);
    auto* src = dynamic_cast<const TSC2Ability*>(Obj);
    if (!src || src == this) return;
    const TSC2Ability& Src = *src;
    SC2_ABILITY_FIELDS(SC2_COPY_FIELD)
}

bool TSC2Unit::ReadValue(const TCatalogElement& XML) {
    if (XML.Name() == "Flags") {
        EditNameList(FFlags, XML);
        return true;
    }
    // Claimed without storing anything; otherwise these elements would be added to the custom
    // elements.
    if (XML.Name() == "AbilArray" || XML.Name() == "CardLayouts") return true;
    return TSC2Categories::ReadValue(XML);
}

bool TSC2Effect::ReadValue(const TCatalogElement& XML) {
    if (XML.Name() == "Abil" || XML.Name() == "AbilCmd" || XML.Name() == "Cost") return true;
    return TSC2Categories::ReadValue(XML);
}

bool TSC2Validator::ReadValue(const TCatalogElement& XML) {
    if (XML.Name() == "AbilLink" || XML.Name() == "Ability" || XML.Name() == "AbilClass") return true;
    return TSC2Object::ReadValue(XML);
}

bool TSC2Item::ReadValue(const TCatalogElement& XML) {
    if (XML.Name() == "Abil") return true;
    return TSC2Object::ReadValue(XML);
}

bool TSC2Actor::ReadValue(const TCatalogElement& XML) {
    const std::string_view n = XML.Name();
    if (n == "AbilSoundArray" || n == "SelectAbilCmd" || n == "Terms") return true;
    if (n == "Abil") {
        FAbilityLink = PropertyOf(XML, "Link");
        return true;
    }
    if (n == "On") {
        // Substituted at once, which works because Fill has already merged the attributes. The
        // link above stays raw until FinalLoad.
        std::string terms = ConvertString(PropertyOf(XML, "Terms"));
        if (!terms.empty()) FOnTerms.push_back(terms);
        return true;
    }
    return TSC2Object::ReadValue(XML);
}

void TSC2Actor::FinalLoad(TSC2ObjectGeneratorAbstract& Generator) {
    TSC2Object::FinalLoad(Generator);
    const std::string link = ConvertString(FAbilityLink);
    if (!link.empty()) FAbility = dynamic_cast<TSC2Ability*>(Generator.GetObject("CAbil", link));
    // The remaining lookups only make sure the abilities named by events exist.
    for (const auto& term : FOnTerms) {
        // rfind with position 0 is a prefix test; other events name no ability here.
        if (term.rfind("Abil.", 0) != 0) continue;
        size_t end = term.find('.', 5);
        // In "Abil.Blink.Start" the second dot is at 10, so five characters from position 5 give
        // "Blink". Without a second dot the rest of the term is the id.
        Generator.GetObject("CAbil", term.substr(5, end == std::string::npos ? std::string::npos : end - 5));
    }
    const std::string abil = Attribute("abil");
    if (!abil.empty()) Generator.GetObject("CAbil", abil);
}

void TSC2Actor::Assign(const TSC2Object* Obj) {
    TSC2Object::Assign(Obj);
    auto* src = dynamic_cast<const TSC2Actor*>(Obj);
    if (!src || src == this) return;
    // Only the id is inherited; FinalLoad finds the ability. The event terms are not taken over.
    FAbilityLink = src->FAbilityLink;
}

} // namespace selvaro
