// Typed objects of the game's XML catalogs.
//
// Every child of a catalog file's root element is one entry: its element name is a class
// name (CAbil, CButton, ...) followed by an optional extension, and it carries an id, maybe a
// parent and maybe default="1". Entries of one class and id, from all files, merge into one
// object: the first element inherits from its parent or from the default entry of its element
// name, and every element then overwrites the fields its children name. Links between entries
// are kept as ids and resolved against the registry after each merge.
//
// Fields of the classes and value records are declared through field lists, so that reading,
// resolving and copying them stays in step with the declarations.
#pragma once

#include "gamedata/CatalogStore.h"
#include "streams/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace selvaro {

class TSC2Object;
class TSC2ObjectGeneratorAbstract;
// Links and records below name these classes before they are defined. That works because a link
// holds just a pointer, and its FinalLoad, which needs the complete class, is instantiated only
// when used.
class TSC2Button;
class TSC2Ability;
class TSC2Unit;
class TSC2Effect;
class TSC2Validator;
class TSC2Actor;
class TSC2Item;
class TSC2Requirement;
class TSC2Behavior;
class TSC2Talent;

// ---------------------------------------------------------------------------------------------
// Helpers over catalog elements

// The "value" attribute, empty when absent.
std::string_view ValueOf(const TCatalogElement& XML);
// The attribute K if present; else the value of the first child named K that has one; else "".
std::string_view PropertyOf(const TCatalogElement& XML, std::string_view K);
// Decimal numbers of catalog text: full stop as separator whatever the locale; 0 when the text
// is not a number.
int32_t CatalogInt(std::string_view Text);
double CatalogDouble(std::string_view Text);

// ---------------------------------------------------------------------------------------------
// Value records

// A catalog text as read, plus its form after "##name##" substitution.
struct TReplacedString {
    std::string OriginalString;
    std::string FinalString;

    // An empty FinalString counts as not resolved. A text whose substitution yields nothing
    // therefore shows its original form.
    const std::string& Str() const { return FinalString.empty() ? OriginalString : FinalString; }
    operator const std::string&() const { return Str(); }
    // Clearing the final text keeps the old substitution from hiding the new text until the next
    // resolution.
    void Set(std::string Value) {
        OriginalString = std::move(Value);
        FinalString.clear();
    }
    void Set(std::string_view Value) {
        OriginalString.assign(Value);
        FinalString.clear();
    }
    // Without this overload a string literal would be ambiguous, as it converts equally well to
    // std::string and std::string_view.
    void Set(const char* Value) { Set(std::string_view(Value)); }
};

// A link to a catalog object by id; the object is found after loading (not owned).
template <class T>
struct TNamedObjectLink {
    TReplacedString FName;
    // Null until the first FinalLoad. Changing the id leaves this pointer at the previous object
    // until FinalLoad runs again.
    T* FObj = nullptr;

    const std::string& Name() const { return FName.Str(); }
    T* Obj() const { return FObj; }
    void SetId(std::string Id) { FName.Set(std::move(Id)); }
    void SetId(std::string_view Id) { FName.Set(Id); }
    // Takes the id from attribute Name of the element, if it has one.
    bool ReadAttribute(const TCatalogElement& XML, std::string_view Name);
    // Takes the id from the value of a child element called Name.
    bool ReadNode(const TCatalogElement& XMLElement, std::string_view Name);
    // Final id := Owner.ConvertString(id); object := the registry's object of that id.
    void FinalLoad(const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator);
};

// Angle stored in 1/8191 of a full turn.
struct TDegree {
    int32_t Value = 0;
    // FromDegrees rounds, so a round trip is close but not exact: 90 degrees, stored as 2048,
    // comes back as about 90.011.
    double Degrees() const { return Value / 8191.0 * 360.0; }
    static TDegree FromDegrees(double Deg);
};
// Time stored in 1/16 s, offset by one step.
struct TPeriod {
    uint32_t Value = 0;
    // Adds back the step that FromSeconds takes off, so 0 reads as 0.0625 s and 15 as exactly 1 s.
    // Zero seconds cannot be represented.
    double Seconds() const { return Value / 16.0 + 0.0625; }
    static TPeriod FromSeconds(double S);
};
// Fraction stored in 1/256.
struct TFraction {
    int32_t Value = 0;
    double Fraction() const { return Value / 256.0; }
    static TFraction FromNumber(double X);
};
// A colour from comma-separated components, most significant first ("255,255,255,255").
struct TSC2Color {
    // Of four components the first lands in the top byte and the last in the lowest.
    uint32_t Value = 0;
};
struct TOffset {
    double X = 0, Y = 0, Z = 0;
};
template <class T>
struct TMinMax {
    // Nothing orders the two bounds; they are stored as the text gives them.
    T Min{};
    T Max{};
};
// "Required,Names;Excluded,Names"; a side that is only "-" is empty.
template <class T>
struct TRequiredExcluded {
    std::vector<T> Required;
    std::vector<T> Excluded;
};

// A set of flag names edited by index="Name" value="0|1" elements (absent value adds).
struct TFlags {
    // Edit keeps names unique and in the order they were added. Code that appends directly has to
    // check Has first, because removal takes out one match only.
    std::vector<std::string> Items;
    bool Has(const std::string& Name) const;
    void Edit(const TCatalogElement& XML);
};

// Values addressed by a name (index attribute or an <index value=.../> child).
template <class T>
struct TNamedArray {
    // Runs parallel to Values: entry i here names Values[i], so both must always grow together.
    std::vector<std::string> Indices;
    std::vector<T> Values;

    const T* Find(const std::string& Index) const {
        // A linear search in insertion order. The pointer returned points into Values and is
        // invalid once the array grows.
        for (size_t i = 0; i < Indices.size(); ++i)
            if (Indices[i] == Index) return &Values[i];
        return nullptr;
    }
};

// An array edited element by element: index names an entry, removed="1" takes entries out,
// an element without index appends one.
template <class T>
struct TEditedArray {
    std::vector<T> Items;
    size_t size() const { return Items.size(); }
    // No bounds check; test against size() first, since the length depends on what the entries
    // set.
    const T& operator[](size_t i) const { return Items[i]; }
    T& operator[](size_t i) { return Items[i]; }
};

// Records read by the record reader derive from this tag type.
struct TSC2Record {};

// Field flags used in field lists.
enum : int {
    // Has an effect only for types with a ReadFieldText overload, and only in records. The reader
    // of an object's own fields ignores it.
    cfAttribute = 1, // a record field that may also be given as an attribute of the element
    // The visitors skip such a field entirely, so a kept text shows its original form and a kept
    // link would never get its object.
    cfKeepRaw = 2,   // not substituted in FinalLoad
};

// The type is a macro argument, so a template type with a comma outside parentheses would be split
// in two; give such a type an alias first. The braces start numbers at 0 and flags at false.
#define SC2_DECLARE_RECORD_FIELD(Type, Name, Flags) Type Name{};
// The stringized name is what element and attribute names are compared with, so renaming a field
// changes which XML it reads. The callback must be called f, as in the generated Fields method.
#define SC2_VISIT_RECORD_FIELD(Type, Name, Flags) f(#Name, Name, Flags);

// Face and Validator hold ids until the owning object is resolved, when both become pointers into
// the registry.
#define SC2_TOOLTIP_APPENDER_FIELDS(X)                                                              \
    X(TNamedObjectLink<TSC2Validator>, Validator, cfAttribute)                                      \
    X(TReplacedString, Text, cfAttribute)                                                           \
    X(TNamedObjectLink<TSC2Button>, Face, cfAttribute)

#define SC2_TARGET_CURSOR_INFO_FIELDS(X)                                                            \
    X(std::string, Invalid, cfAttribute)                                                            \
    X(std::string, Normal, cfAttribute) X(std::string, Allied, cfAttribute) X(std::string, Enemy, cfAttribute)

// Flags has 0 here because a flag set is edited by child elements and has no form as a single
// text.
#define SC2_ABIL_CMD_BUTTON_FIELDS(X)                                                               \
    X(TReplacedString, AutoQueueId, cfAttribute)                                                    \
    X(TNamedObjectLink<TSC2Button>, DefaultButtonFace, cfAttribute)                                 \
    X(std::string, State, cfAttribute)                                                              \
    X(TNamedObjectLink<TSC2Requirement>, Requirements, cfAttribute)                                 \
    X(int32_t, PreemptLevel, cfAttribute)                                                           \
    X(TFlags, Flags, 0)

// The two flag sets are edited one child element at a time, so a later entry can switch off a
// single inherited flag and leave the others.
#define SC2_MARKER_FIELDS(X)                                                                        \
    X(int32_t, Count, cfAttribute)                                                                  \
    X(TReplacedString, Link, cfAttribute) X(TFlags, MatchFlags, 0) X(TFlags, MismatchFlags, 0)     \
    X(float, Duration, cfAttribute)

#define SC2_EFFECT_BEHAVIOR_FIELDS(X)                                                               \
    X(TNamedObjectLink<TSC2Behavior>, Behavior, cfAttribute)                                        \
    X(int32_t, Count, cfAttribute) X(float, Duration, cfAttribute) X(TFlags, Flags, 0)

// SortArray is addressed by position, so an entry can replace one sort and keep the rest.
#define SC2_TARGET_SORTS_FIELDS(X)                                                                  \
    X(int32_t, RequestCount, cfAttribute)                                                           \
    X(float, RequestPercentage, cfAttribute) X(TEditedArray<TReplacedString>, SortArray, 0)

#define SC2_MODIFICATION_FIELDS(X)                                                                  \
    X(std::string, Type, cfAttribute)                                                               \
    X(std::string, Catalog, cfAttribute)                                                            \
    X(TReplacedString, Entry, cfAttribute)                                                          \
    X(std::string, Field, cfAttribute)                                                              \
    X(bool, FieldIsInteger, cfAttribute)                                                            \
    X(double, Value, cfAttribute) X(std::string, StringReplacement, cfAttribute)

// The type is defined further down; it must be complete before the record that keeps an array of
// it is generated.
struct TModification;
#define SC2_ABILITY_MODIFICATION_FIELDS(X)                                                          \
    X(TNamedObjectLink<TSC2Ability>, ModifyAbil, cfAttribute)                                       \
    X(TNamedObjectLink<TSC2Button>, OriginalAbilButton, cfAttribute)                                \
    X(TNamedObjectLink<TSC2Button>, ModifiedAbilButton, cfAttribute)                                \
    X(TReplacedString, TooltipAddendum, cfAttribute)                                                \
    X(TEditedArray<TModification>, Modifications, 0)

// Upgrade is the one field kept raw: its "##name##" parts stay in the text instead of being
// replaced by attributes of the owning object. BehaviorArray has no attribute form, since an array
// is edited by one child element per entry.
#define SC2_RANK_FIELDS(X)                                                                          \
    X(TNamedObjectLink<TSC2Button>, Face, cfAttribute)                                              \
    X(TNamedObjectLink<TSC2Item>, Item, cfAttribute)                                                \
    X(TReplacedString, Upgrade, cfAttribute | cfKeepRaw)                                            \
    X(double, AbilityPower, cfAttribute) X(double, CooldownReduction, cfAttribute)                  \
    X(double, AttackDamage, cfAttribute) X(double, AttackSpeed, cfAttribute)                        \
    X(double, Life, cfAttribute) X(double, Energy, cfAttribute) X(double, Shields, cfAttribute)     \
    X(TFraction, LifeRegenRate, cfAttribute) X(TFraction, EnergyRegenRate, cfAttribute)             \
    X(TFraction, ShieldRegenRate, cfAttribute)                                                      \
    X(double, MovementSpeed, cfAttribute) X(double, LifeLeech, cfAttribute)                         \
    X(double, SiegeDamage, cfAttribute) X(double, LifeRegenRateFraction, cfAttribute)               \
    X(double, CrowdControlReduction, cfAttribute) X(double, DeathTimerReduction, cfAttribute)       \
    X(double, AmplifiedHealing, cfAttribute) X(double, MountSpeed, cfAttribute)                     \
    X(TEditedArray<TNamedObjectLink<TSC2Behavior>>, BehaviorArray, 0)

#define SC2_ORDER_ARRAY_FIELDS(X)                                                                   \
    X(std::string, DisplayType, cfAttribute)                                                        \
    X(TSC2Color, Color, cfAttribute) X(TReplacedString, Model, cfAttribute)                         \
    X(double, Scale, cfAttribute) X(TReplacedString, LineTexture, cfAttribute)

#define SC2_COOLDOWN_FIELDS(X)                                                                      \
    X(TReplacedString, Link, cfAttribute)                                                           \
    X(std::string, Location, cfAttribute) X(double, TimeStart, cfAttribute)                         \
    X(std::string, Operation, cfAttribute) X(double, TimeUse, cfAttribute)

// As part of a cost this record is a child element, yet it may carry these values as its own
// attributes, for example CountMax="3".
#define SC2_CHARGE_FIELDS(X)                                                                        \
    X(int32_t, CountMax, cfAttribute) X(int32_t, CountStart, cfAttribute)                           \
    X(int32_t, CountUse, cfAttribute) X(bool, HideCount, cfAttribute)                               \
    X(TReplacedString, Link, cfAttribute) X(std::string, Location, cfAttribute)                     \
    X(double, TimeStart, cfAttribute) X(double, TimeUse, cfAttribute) X(TFlags, Flags, 0)

// Builds the members and their visitor from one list, so a field added to the list is read and
// resolved with no further code. Fields is not const, because its visitors write to the fields.
#define SC2_DEFINE_RECORD(Name, FIELDS)                                                             \
    struct Name : TSC2Record {                                                                      \
        FIELDS(SC2_DECLARE_RECORD_FIELD)                                                            \
        template <class F> void Fields(F&& f) { FIELDS(SC2_VISIT_RECORD_FIELD) }                    \
    };

// The order matters: a record must come after the records it contains, so TModification precedes
// TAbilityModification, and the costs below follow TCharge and TCooldown.
SC2_DEFINE_RECORD(TTooltipAppender, SC2_TOOLTIP_APPENDER_FIELDS)
SC2_DEFINE_RECORD(TTargetCursorInfo, SC2_TARGET_CURSOR_INFO_FIELDS)
SC2_DEFINE_RECORD(TAbilCmdButton, SC2_ABIL_CMD_BUTTON_FIELDS)
SC2_DEFINE_RECORD(TMarker, SC2_MARKER_FIELDS)
SC2_DEFINE_RECORD(TEffectBehavior, SC2_EFFECT_BEHAVIOR_FIELDS)
SC2_DEFINE_RECORD(TTargetSorts, SC2_TARGET_SORTS_FIELDS)
SC2_DEFINE_RECORD(TModification, SC2_MODIFICATION_FIELDS)
SC2_DEFINE_RECORD(TAbilityModification, SC2_ABILITY_MODIFICATION_FIELDS)
SC2_DEFINE_RECORD(TRank, SC2_RANK_FIELDS)
SC2_DEFINE_RECORD(TOrderArray, SC2_ORDER_ARRAY_FIELDS)
SC2_DEFINE_RECORD(TCooldown, SC2_COOLDOWN_FIELDS)
SC2_DEFINE_RECORD(TCharge, SC2_CHARGE_FIELDS)

// Costs are read from child elements only.
struct TCost : TSC2Record {
    TNamedArray<int32_t> Resource;
    TNamedArray<int32_t> Vital;
    TNamedArray<int32_t> VitalFraction;
    TCharge Charge;
    TCooldown Cooldown;
    // Written by hand, so it has to be kept in step with the members: one missing here would be
    // neither read nor resolved, without any error.
    template <class F> void Fields(F&& f) {
        f("Resource", Resource, 0);
        f("Vital", Vital, 0);
        f("VitalFraction", VitalFraction, 0);
        f("Charge", Charge, 0);
        f("Cooldown", Cooldown, 0);
    }
};
struct TCostDisplay : TCost {
    TFlags Display;
    template <class F> void Fields(F&& f) {
        // This method hides the one of TCost, so the inherited fields are visited only through
        // this call. The callback is passed as a plain reference because it is used again below.
        TCost::Fields(f);
        f("Display", Display, 0);
    }
};

// "AbilId,Command" taken from one text; split when the owner is resolved.
struct TAbilCommand {
    // Kept after resolution, since Ability and Command are derived from it anew on each FinalLoad.
    std::string FullText;
    TSC2Ability* Ability = nullptr; // not owned
    std::string Command;
    void FinalLoad(const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator);
};
struct TError {
    std::string FullText, Error, CustomText, CustomSound;
};

// ---------------------------------------------------------------------------------------------
// Field reading, resolution

// From a text (a record's attribute, an array entry's value).
void ReadFieldText(std::string& F, std::string_view V);
void ReadFieldText(TReplacedString& F, std::string_view V);
void ReadFieldText(bool& F, std::string_view V);
void ReadFieldText(int32_t& F, std::string_view V);
void ReadFieldText(double& F, std::string_view V);
void ReadFieldText(float& F, std::string_view V);
void ReadFieldText(TDegree& F, std::string_view V);
void ReadFieldText(TFraction& F, std::string_view V);
void ReadFieldText(TSC2Color& F, std::string_view V);
void ReadFieldText(TOffset& F, std::string_view V);
void ReadFieldText(TMinMax<double>& F, std::string_view V);
void ReadFieldText(TRequiredExcluded<std::string>& F, std::string_view V);
void ReadFieldText(TAbilCommand& F, std::string_view V);
void ReadFieldText(TError& F, std::string_view V);
// Stores the id only; the object is looked up when the owner is resolved.
template <class T> void ReadFieldText(TNamedObjectLink<T>& F, std::string_view V) { F.SetId(V); }

// True for types that have a reader above. Those readers take a non-const reference, so the type
// must match exactly and no conversion helps. An overload for a built-in type has to be declared
// before this point to be found.
template <class T>
concept SC2TextField = requires(T& f, std::string_view v) { ReadFieldText(f, v); };

// Declared early because the two call each other: a record reads its children as fields, and a
// field may itself be a record.
template <class R> void ReadRecord(R& Record, const TCatalogElement& XML);
template <class T> void ReadFieldChild(T& F, const TCatalogElement& XML);

// Being no template, this is preferred to the general reader below, which would try to read a
// single text.
inline void ReadFieldChild(TFlags& F, const TCatalogElement& XML) { F.Edit(XML); }

template <class T> void ReadFieldChild(TNamedArray<T>& F, const TCatalogElement& XML) {
    std::string_view index;
    if (auto a = XML.Attribute("index")) {
        // The attribute wins, and children are searched only without one. If neither exists the
        // index stays empty, so all such elements share the one entry with an empty name.
        index = *a;
    } else {
        for (const TCatalogElement n : XML.Children())
            if (n.Name() == "index") {
                index = ValueOf(n);
                break;
            }
    }
    // The list's size stands for "not found"; after the append below it is also the position of
    // the new entry.
    size_t slot = F.Indices.size();
    for (size_t i = 0; i < F.Indices.size(); ++i)
        if (F.Indices[i] == index) {
            slot = i;
            break;
        }
    if (slot == F.Indices.size()) {
        // Both lists grow here in one step, which keeps names and values aligned.
        F.Indices.emplace_back(index);
        F.Values.emplace_back();
    }
    // An existing record is merged, keeping the fields the element does not mention. A plain value
    // is replaced, and a missing value attribute reads as an empty text, which makes a number 0.
    if constexpr (std::is_base_of_v<TSC2Record, T>) ReadRecord(F.Values[slot], XML);
    else ReadFieldText(F.Values[slot], ValueOf(XML));
}

// Sets one array entry from an element (see TEditedArray).
template <class T> void SetArrayEntry(T& Entry, const TCatalogElement& XML) {
    if constexpr (std::is_base_of_v<TSC2Record, T>) {
        ReadRecord(Entry, XML);
    } else if constexpr (requires { Entry.FObj; }) {
        // A link keeps its id when the element has no value, whereas a plain entry below is
        // overwritten with an empty text.
        if (auto v = XML.Attribute("value")) Entry.SetId(*v);
    } else {
        ReadFieldText(Entry, ValueOf(XML));
    }
}

template <class T> void ReadFieldChild(TEditedArray<T>& F, const TCatalogElement& XML) {
    auto index = XML.Attribute("index");
    auto removed = XML.Attribute("removed");
    // Removal is checked first, so a value on the same element is ignored.
    if (removed && *removed == "1") {
        // With an index the entry there is taken out; without one the array is emptied.
        if (!index) {
            F.Items.clear();
        } else {
            // Later entries move down: removing index 1 from A, B, C leaves A, C with C at index
            // 1, and the next element in the file sees the new positions. An index past the end
            // removes nothing.
            int32_t i = CatalogInt(*index);
            if (i >= 0 && static_cast<size_t>(i) < F.Items.size()) F.Items.erase(F.Items.begin() + i);
        }
        return;
    }
    if (index) {
        // A text that is not a number gives 0 and so addresses the first entry.
        int32_t i = CatalogInt(*index);
        if (i < 0) return;
        // An index past the end grows the array with default entries.
        if (static_cast<size_t>(i) >= F.Items.size()) F.Items.resize(static_cast<size_t>(i) + 1);
        // On an empty list of numbers, index="2" value="9" gives 0, 0, 9. An entry that already
        // exists is edited in place, so an inherited record keeps its other fields.
        SetArrayEntry(F.Items[static_cast<size_t>(i)], XML);
        return;
    }
    // The entry is appended with default values first, so whatever the element leaves out stays at
    // its default.
    F.Items.emplace_back();
    SetArrayEntry(F.Items.back(), XML);
}

// The fallback for fields that are neither flags nor arrays. For a type that has no text reader
// and is no record, the call below does not compile.
template <class T> void ReadFieldChild(T& F, const TCatalogElement& XML) {
    if constexpr (std::is_base_of_v<TSC2Record, T>) ReadRecord(F, XML);
    else ReadFieldText(F, ValueOf(XML));
}

template <class R> void ReadRecord(R& Record, const TCatalogElement& XML) {
    // Attributes are read before children, so a child wins: a Marker with Count="2" and a Count
    // child of value 3 ends with 3.
    Record.Fields([&](const char* Name, auto& Field, int Flags) {
        using FT = std::remove_reference_t<decltype(Field)>;
        // The test must happen at compile time. The visitor's body is compiled for every field,
        // and a type such as TFlags has no text reader to call.
        if constexpr (SC2TextField<FT>) {
            if (Flags & cfAttribute)
                if (auto v = XML.Attribute(Name)) ReadFieldText(Field, *v);
        }
    });
    // Children that match no field are passed over silently; the custom elements collect only
    // unknown direct children of an entry.
    for (const TCatalogElement child : XML.Children()) {
        bool done = false;
        Record.Fields([&](const char* Name, auto& Field, int) {
            // Visiting cannot be cut short, so the flag turns the remaining fields into no-ops
            // after the first match.
            if (!done && child.Name() == Name) {
                ReadFieldChild(Field, child);
                done = true;
            }
        });
    }
}

// Resolution after a merge: texts are substituted, links looked up.
template <class T> void ResolveField(T&, const TSC2Object&, TSC2ObjectGeneratorAbstract&) {}
// The empty template above accepts any type. A new value type that holds texts or links needs its
// own overload, or it compiles and silently stays unresolved.
void ResolveField(TReplacedString& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator);
inline void ResolveField(TAbilCommand& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    F.FinalLoad(Owner, Generator);
}
template <class T> void ResolveField(TNamedObjectLink<T>& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    F.FinalLoad(Owner, Generator);
}
// Declared ahead of the record version, whose fields may be arrays, while the arrays in turn may
// hold records.
template <class T> void ResolveField(TEditedArray<T>& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator);
template <class T> void ResolveField(TNamedArray<T>& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator);
// The constraint makes this win over the empty template for types derived from TSC2Record. Nested
// records resolve against the same Owner, so their placeholders use the attributes of the
// outermost object.
template <class R>
    requires std::is_base_of_v<TSC2Record, R>
void ResolveField(R& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    F.Fields([&](const char*, auto& Field, int Flags) {
        if (!(Flags & cfKeepRaw)) ResolveField(Field, Owner, Generator);
    });
}
template <class T> void ResolveField(TEditedArray<T>& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    // Entries created only to fill a gap are resolved like the others, so a link among them is
    // looked up with an empty id.
    for (auto& e : F.Items) ResolveField(e, Owner, Generator);
}
template <class T> void ResolveField(TNamedArray<T>& F, const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    for (auto& e : F.Values) ResolveField(e, Owner, Generator);
}

// ---------------------------------------------------------------------------------------------
// Objects and the registry

// A class of catalog objects: its registered name and how to make one.
struct TSC2ObjectClass {
    // The static name of the class, also used as the prefix that element names are matched
    // against.
    const char* XMLClass;
    // A plain function pointer, so a creation function cannot carry state of its own.
    std::unique_ptr<TSC2Object> (*Create)(const std::string& AExtension, int Index);
};

template <class T> const TSC2ObjectClass* ClassOf() {
    // One static descriptor per class, so the registry can keep the returned pointer for the whole
    // run. T needs GetObjectXMLClass and a constructor taking an extension and an index.
    static const TSC2ObjectClass cls{T::GetObjectXMLClass(), [](const std::string& e, int i) -> std::unique_ptr<TSC2Object> {
                                         return std::make_unique<T>(e, i);
                                     }};
    return &cls;
}

// Base of the catalog objects. The registry creates an object with its id alone, and each entry
// element of that id is then merged through Fill, which drives the virtual methods: Assign once,
// ReadValue per child, FinalLoad at the end. An override has to call its base version, or the
// editor texts, inherited attributes and unknown elements are lost.
class TSC2Object {
public:
    TSC2Object(std::string AExtension, int Index) : FExtension(std::move(AExtension)), FIndex(Index) {}
    virtual ~TSC2Object() = default;
    // Not copyable, because links, dictionaries and defaults refer to an object by its address.
    TSC2Object(const TSC2Object&) = delete;
    TSC2Object& operator=(const TSC2Object&) = delete;

    // After-fill step: resolves the texts and links of the object.
    virtual void FinalLoad(TSC2ObjectGeneratorAbstract& Generator);
    virtual const char* XMLClass() const = 0;
    // The id of an entry element: its id; the element name for an unnamed default; else "".
    static std::string GetId(const TCatalogElement& XML);
    // Reads one child element of an entry; false when no reader of the class knows it.
    virtual bool ReadValue(const TCatalogElement& XML);
    // Merges one entry element into the object.
    virtual void Fill(const TCatalogElement& XML, TSC2ObjectGeneratorAbstract& Generator);
    // Inherits from Obj: editor texts and the attributes the object does not have yet.
    virtual void Assign(const TSC2Object* Obj);

    // Replaces each "##name##" by the object's attribute of that name.
    std::string ConvertString(std::string_view Str) const;
    // Raises "Can't change object subtype" when a different extension is already fixed.
    void SetExtension(std::string_view AExtension);

    const std::string& Extension() const { return FExtension; }
    // Grows with every merge and is not inherited, so it shows only what entries of this very id
    // contained.
    const std::vector<TCatalogElement>& CustomElements() const { return FCustomElements; }
    // False for an object that was merely referred to: a lookup created it, but no entry has been
    // merged into it.
    bool Loaded() const { return FLoaded; }
    // Position in the registry's list for this class, in order of creation, which may differ from
    // the order of entries since links create objects too.
    int Index() const { return FIndex; }
    std::string Id() const { return Attribute("id"); }
    std::string Parent() const { return Attribute("parent"); }
    // Gives an empty string both for a missing and for an empty attribute; FindAttribute tells the
    // two apart.
    std::string Attribute(std::string_view Name) const {
        const std::string* v = FindAttribute(Name);
        return v ? *v : std::string();
    }
    // The attributes as merged, in the order first met; an object has a few at most.
    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return FAttributes; }
    void SetAttribute(std::string_view Name, std::string_view Value);

    TReplacedString FEditorDescription, FEditorPrefix, FEditorSuffix;

protected:
    // Fixed by the first non-empty extension, from creation or from an entry.
    std::string FExtension;
    std::vector<TCatalogElement> FCustomElements;
    // Set by the first Fill and never cleared; it is what limits inheritance to one time.
    bool FLoaded = false;
    int FIndex = 0;
    std::vector<std::pair<std::string, std::string>> FAttributes;
    // The pointer is valid only until the next SetAttribute, which can reallocate the list or
    // change the value.
    const std::string* FindAttribute(std::string_view Name) const {
        for (const auto& a : FAttributes)
            if (a.first == Name) return &a.second;
        return nullptr;
    }
};

// Adds the editor categories to the base fields. Assign is not overridden, so this text is not
// inherited.
class TSC2Categories : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    bool ReadValue(const TCatalogElement& XML) override;
    std::string FEditorCategories;
};

struct TSC2GeneratorData {
    const TSC2ObjectClass* UsedClass = nullptr;
    // Points to the same objects as ByIndex, keyed by id, without owning them.
    std::unordered_map<std::string, TSC2Object*> ById;
    std::vector<std::unique_ptr<TSC2Object>> ByIndex; // owns the objects, in creation order
    std::unordered_map<std::string, TSC2Object*> DefaultObjects;
};

// Finds, creates and owns the catalog objects. Its own methods remove none, so pointers from
// GetObject stay valid as long as the registry lives. Nearly all lookups go through the class name
// prefix, after which objects are found by id within that class.
class TSC2ObjectGeneratorAbstract {
public:
    TSC2ObjectGeneratorAbstract() = default;
    virtual ~TSC2ObjectGeneratorAbstract() = default;
    TSC2ObjectGeneratorAbstract(const TSC2ObjectGeneratorAbstract&) = delete;
    TSC2ObjectGeneratorAbstract& operator=(const TSC2ObjectGeneratorAbstract&) = delete;

    // The class registered under the name that is a prefix of AXMLClass; null if none.
    const TSC2ObjectClass* GetClass(std::string_view AXMLClass) const;
    // The object of that class and id, created when missing; null only for an unknown class.
    TSC2Object* GetObject(std::string_view AXMLClass, const std::string& ID);
    // The map belongs to the registry. Merging an entry can create objects, which may invalidate
    // iterators held over the map or the list below, so do not call Fill inside an iterator loop
    // over them.
    std::unordered_map<std::string, TSC2Object*>* GetObjectDictionary(std::string_view AXMLClass);
    const std::vector<std::unique_ptr<TSC2Object>>* GetObjectList(std::string_view AXMLClass);
    // Key = ClassType followed directly by ID; adding a key twice raises "Duplicates not allowed".
    void AddDefaultObject(const std::string& ClassType, const std::string& ID, TSC2Object* Obj);
    // Returns null when no such default is registered and, unlike GetObject, creates nothing.
    TSC2Object* GetDefaultObject(const std::string& ClassType, const std::string& ID) const;

protected:
    virtual void RegisterClasses() = 0;
    // Called for an id missing from Data. An override must also enter the object in both
    // containers, or the next lookup of the same id would create another one.
    virtual TSC2Object* CreateObject(std::string_view AXMLClass, const std::string& ID, TSC2GeneratorData& Data);
    // Registers Class under its own name; an existing entry keeps its objects.
    void RegisterClass(const TSC2ObjectClass* Class);

private:
    struct TEntry {
        std::string Name;
        TSC2GeneratorData Data;
    };
    TEntry* Find(std::string_view AXMLClass);
    const TEntry* Find(std::string_view AXMLClass) const;

    // Entries are held by pointer so that their data stays in place as the list grows; dictionary
    // and list pointers already handed out depend on this.
    std::vector<std::unique_ptr<TEntry>> FSupportedClassesList; // in registration order
    // Keys join class and id, so the default for element CAbilEffect is found under
    // "CAbilCAbilEffect".
    std::unordered_map<std::string, TSC2Object*> FDefaultObject; // not owned
};

// The registry of the ten catalog classes.
class TSC2ObjectGenerator : public TSC2ObjectGeneratorAbstract {
public:
    // During construction a virtual call would not reach a derived class, so the call names its
    // target. A derived registry adds or replaces classes in its own constructor.
    TSC2ObjectGenerator() { TSC2ObjectGenerator::RegisterClasses(); }

protected:
    void RegisterClasses() override;
};

// ---------------------------------------------------------------------------------------------
// The catalog classes

#define SC2_DECLARE_FIELD(Type, Name, Flags) Type F##Name{};
// XML knows a field by its bare name while the member carries a leading F: the element Icon fills
// FIcon.
#define SC2_VISIT_FIELD(Type, Name, Flags) f(#Name, F##Name, Flags);
// Expects a local reference called Src to the object copied from, which the Assign methods set up.
#define SC2_COPY_FIELD(Type, Name, Flags) F##Name = Src.F##Name;
// Leaves the class in its public section, so whatever follows the macro is public unless stated
// otherwise.
#define SC2_OBJECT_FIELDS(FIELDS)                                                                   \
public:                                                                                             \
    FIELDS(SC2_DECLARE_FIELD)                                                                       \
    template <class F> void OwnFields(F&& f) { FIELDS(SC2_VISIT_FIELD) }

// The flags are 0 because attributes of an entry element go to the object's attribute list and not
// into fields. Adding a line here makes a field read, resolved and inherited, as the button's
// Assign copies this same list.
#define SC2_BUTTON_FIELDS(X)                                                                        \
    X(std::string, AlertIcon, 0) X(TReplacedString, AlertName, 0) X(TReplacedString, AlertTooltip, 0) \
    X(TReplacedString, ChargeText, 0) X(bool, HidesForSimpleText, 0) X(TReplacedString, Hotkey, 0)  \
    X(TNamedObjectLink<TSC2Button>, HotkeyAlias, 0) X(std::string, HotkeySet, 0)                    \
    X(std::string, Icon, 0) X(TReplacedString, Name, 0) X(bool, Placeholder, 0)                     \
    X(TReplacedString, SimpleDisplayText, 0) X(bool, TintRacially, 0) X(TReplacedString, Tooltip, 0) \
    X(TEditedArray<TTooltipAppender>, TooltipAppender, 0)                                           \
    X(TReplacedString, TooltipCooldownOverrideText, 0) X(TFlags, TooltipFlags, 0)                   \
    X(std::string, TooltipImage, 0) X(TNamedArray<double>, TooltipResourceName, 0)                  \
    X(TReplacedString, TooltipSupplyName, 0) X(TAbilCommand, TooltipTimeOverrideAbilCmd, 0)         \
    X(TNamedArray<std::string>, TooltipVitalName, 0)                                                \
    X(TNamedArray<std::string>, TooltipVitalOverrideText, 0) X(bool, Universal, 0)                  \
    X(bool, UseHotkeyLabel, 0)

class TSC2Button : public TSC2Object {
    SC2_OBJECT_FIELDS(SC2_BUTTON_FIELDS)
public:
    using TSC2Object::TSC2Object;
    // Static as well as virtual below: links and registration need the name without having an
    // object.
    static const char* GetObjectXMLClass() { return "CButton"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    void FinalLoad(TSC2ObjectGeneratorAbstract& Generator) override;
    bool ReadValue(const TCatalogElement& XML) override;
    void Assign(const TSC2Object* Obj) override;

    const std::string& Name() const { return FName.Str(); }
    // A plain string, so unlike the name and tooltip it is returned exactly as the catalog has it,
    // with any "##name##" still in place.
    const std::string& Icon() const { return FIcon; }
    const std::string& Tooltip() const { return FTooltip.Str(); }
    const std::string& SimpleDisplayText() const { return FSimpleDisplayText.Str(); }
};

// Both arrays hold records edited by position: a RankArray element with index="1" and Life="50"
// grows the list to two ranks if needed and changes only Life of the second.
#define SC2_TALENT_FIELDS(X)                                                                        \
    X(TNamedObjectLink<TSC2Ability>, Abil, 0) X(bool, Active, 0) X(bool, Trait, 0)                  \
    X(TReplacedString, Name, 0) X(TNamedObjectLink<TSC2Button>, Face, 0)                            \
    X(TEditedArray<TAbilityModification>, AbilityModificationArray, 0)                              \
    X(TEditedArray<TRank>, RankArray, 0)

// Has no Assign of its own, so a talent inherits the editor texts and attributes but none of the
// fields listed above.
class TSC2Talent : public TSC2Object {
    SC2_OBJECT_FIELDS(SC2_TALENT_FIELDS)
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CTalent"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    void FinalLoad(TSC2ObjectGeneratorAbstract& Generator) override;
    bool ReadValue(const TCatalogElement& XML) override;

    const TNamedObjectLink<TSC2Button>& Face() const { return FFace; }
};

// TEditedArray fields are addressed by position and TNamedArray fields by name, which decides how
// a later entry overrides them. CmdButtonArray matches its index as text, while Range turns it
// into a number. The whole list is also copied on inheritance, so positions in an heir refer to
// the inherited entries.
#define SC2_ABILITY_FIELDS(X)                                                                       \
    X(std::string, AbilSetId, 0) X(std::string, Alignment, 0) X(std::string, TargetMessage, 0)      \
    X(std::string, TechPlayer, 0) X(std::string, Activity, 0) X(std::string, AutoCastAcquireLevel, 0) \
    X(std::string, CursorRangeMode, 0) X(std::string, SetLastTarget, 0) X(std::string, CycleMode, 0) \
    X(TReplacedString, LearnButtonImage, 0) X(TReplacedString, LearnButtonName, 0)                  \
    X(TReplacedString, LearnButtonTooltip, 0) X(TReplacedString, LearnButtonTooltipImage, 0)        \
    X(TReplacedString, ErrorAlert, 0) X(TReplacedString, LevelButtonImage, 0)                       \
    X(TReplacedString, LevelButtonName, 0) X(TReplacedString, LevelButtonTooltip, 0)                \
    X(TReplacedString, LevelButtonTooltipImage, 0) X(TReplacedString, LevelButtonOffImage, 0)       \
    X(TReplacedString, LevelButtonOffName, 0) X(TReplacedString, LevelButtonOffTooltip, 0)          \
    X(TReplacedString, LevelButtonOffTooltipImage, 0) X(TReplacedString, LevelButtonOnImage, 0)     \
    X(TReplacedString, LevelButtonOnName, 0) X(TReplacedString, LevelButtonOnTooltip, 0)            \
    X(TReplacedString, LevelButtonOnTooltipImage, 0)                                                \
    X(bool, DebugTrace, 0) X(bool, AcquireAttackers, 0)                                             \
    X(int32_t, InfoTooltipPriority, 0) X(int32_t, AcquirePriority, 0) X(int32_t, SmartPriority, 0)  \
    X(int32_t, MaxAttackSpeedMultiplier, 0) X(int32_t, MinAttackSpeedMultiplier, 0)                 \
    X(int32_t, RangeSlop, 0)                                                                        \
    X(double, AutoCastRange, 0) X(float, FollowRange, 0)                                            \
    X(TDegree, Arc, 0) X(TDegree, ArcSlop, 0) X(TDegree, TrackingArc, 0)                            \
    X(TFlags, AbilityCategories, 0) X(TFlags, SharedFlags, 0) X(TFlags, Flags, 0)                   \
    X(TFlags, CancelableArray, 0) X(TFlags, CancelDelay, 0) X(TFlags, ShowProgressArray, 0)         \
    X(TFlags, InheritAttackPriorityArray, 0) X(TFlags, InterruptArray, 0)                           \
    X(TFlags, PauseableArray, 0) X(TFlags, PreemptableArray, 0) X(TFlags, RefundArray, 0)           \
    X(TFlags, UninterruptibleArray, 0) X(TFlags, UseMarkerArray, 0) X(TFlags, ValidatedArray, 0)    \
    X(TRequiredExcluded<std::string>, AcquireFilters, 0)                                            \
    X(TRequiredExcluded<std::string>, SmartFilters, 0)                                              \
    X(TRequiredExcluded<std::string>, SupportedFilters, 0)                                          \
    X(TRequiredExcluded<std::string>, AutoCastFilters, 0)                                           \
    X(TRequiredExcluded<std::string>, IgnoreFilters, 0)                                             \
    X(TNamedArray<TAbilCmdButton>, CmdButtonArray, 0) X(TNamedArray<std::string>, AlertArray, 0)    \
    X(TNamedArray<std::string>, CancelEffect, 0) X(TNamedArray<std::string>, ProgressButtonArray, 0) \
    X(TNamedObjectLink<TSC2Effect>, AINotifyEffect, 0) X(TNamedObjectLink<TSC2Effect>, CalldownEffect, 0) \
    X(TNamedObjectLink<TSC2Unit>, Placeholder, 0) X(TNamedObjectLink<TSC2Unit>, PlaceUnit, 0)        \
    X(TTargetCursorInfo, TargetCursorInfo, 0) X(TCostDisplay, InterruptCost, 0)                     \
    X(TMarker, Marker, 0) X(TEffectBehavior, PostEffectBehavior, 0)                                 \
    X(TEffectBehavior, PreEffectBehavior, 0) X(TCost, RefundFraction, 0)                            \
    X(TTargetSorts, TargetSorts, 0) X(TError, DefaultError, 0) X(TAbilCommand, FinishCommand, 0)    \
    X(TEditedArray<std::string>, TechAliasArray, 0) X(TEditedArray<TOrderArray>, OrderArray, 0)     \
    X(TEditedArray<TNamedObjectLink<TSC2Validator>>, AutoCastValidatorArray, 0)                     \
    X(TEditedArray<TNamedObjectLink<TSC2Validator>>, SmartValidatorArray, 0)                        \
    X(TEditedArray<TNamedObjectLink<TSC2Validator>>, ValidatorArray, 0)                             \
    X(TEditedArray<TCostDisplay>, CancelCost, 0) X(TEditedArray<TCostDisplay>, ExpireCost, 0)       \
    X(TEditedArray<TCostDisplay>, OffCost, 0)                                                       \
    X(TEditedArray<double>, CastIntroTime, 0) X(TEditedArray<double>, PrepTime, 0)                  \
    X(TEditedArray<double>, FinishTime, 0) X(TEditedArray<double>, CastOutroTime, 0)                \
    X(TEditedArray<double>, Precast, 0) X(TEditedArray<float>, Range, 0)                            \
    X(TEditedArray<TNamedObjectLink<TSC2Effect>>, CastOutroTimeEffect, 0)                           \
    X(TEditedArray<TNamedObjectLink<TSC2Effect>>, CursorEffect, 0)                                  \
    X(TEditedArray<TNamedObjectLink<TSC2Effect>>, Effect, 0)                                        \
    X(TEditedArray<TMinMax<double>>, EffectRange, 0)                                                \
    X(TEditedArray<TNamedObjectLink<TSC2Unit>>, ProducedUnitArray, 0)                               \
    X(TEditedArray<TRequiredExcluded<std::string>>, TargetFilters, 0)                               \
    X(TEditedArray<TNamedObjectLink<TSC2Behavior>>, BehaviorArray, 0)

class TSC2Ability : public TSC2Categories {
    SC2_OBJECT_FIELDS(SC2_ABILITY_FIELDS)
public:
    using TSC2Categories::TSC2Categories;
    static const char* GetObjectXMLClass() { return "CAbil"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    void FinalLoad(TSC2ObjectGeneratorAbstract& Generator) override;
    bool ReadValue(const TCatalogElement& XML) override;
    // Copies all listed fields. CmdId and FCost are outside the list and keep their own values.
    void Assign(const TSC2Object* Obj) override;

    int32_t CmdId = 0;                 // filled by no catalog element
    std::vector<TCostDisplay> FCost;   // filled by no catalog element
};

class TSC2Unit : public TSC2Categories {
public:
    using TSC2Categories::TSC2Categories;
    static const char* GetObjectXMLClass() { return "CUnit"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    bool ReadValue(const TCatalogElement& XML) override;

    // Edited by name, where an element without a value removes the flag. Units do not override
    // Assign, so the list starts empty and is not inherited.
    std::vector<std::string> FFlags;
    std::vector<TSC2Ability*> FAbilities; // filled by no catalog element
    TDegree FEditorFacingAlignment;
    TFlags FEditorFlags;
};

// Stores nothing beyond the base fields. Its reader only claims the ability and cost children, so
// they do not count as custom elements.
class TSC2Effect : public TSC2Categories {
public:
    using TSC2Categories::TSC2Categories;
    static const char* GetObjectXMLClass() { return "CEffect"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    bool ReadValue(const TCatalogElement& XML) override;
};

class TSC2Validator : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CValidator"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    bool ReadValue(const TCatalogElement& XML) override;
};

class TSC2Item : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CItem"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    bool ReadValue(const TCatalogElement& XML) override;
};

// Has no reader of its own: apart from the editor texts, all children are kept as custom elements.
// Its objects serve as targets for links from command buttons.
class TSC2Requirement : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CRequirement"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
};

// Like requirements, keeps its children unread as custom elements and is reached through links
// from effects, ranks and abilities.
class TSC2Behavior : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CBehavior"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
};

class TSC2Actor : public TSC2Object {
public:
    using TSC2Object::TSC2Object;
    static const char* GetObjectXMLClass() { return "CActor"; }
    const char* XMLClass() const override { return GetObjectXMLClass(); }
    void FinalLoad(TSC2ObjectGeneratorAbstract& Generator) override;
    bool ReadValue(const TCatalogElement& XML) override;
    void Assign(const TSC2Object* Obj) override;

    // Set by FinalLoad from the link below, and left as it was when that link is empty.
    TSC2Ability* FAbility = nullptr; // not owned
    // Unsubstituted, so an inherited link such as "##id##" resolves with the heir's own
    // attributes.
    std::string FAbilityLink;
    // Already substituted when stored. Terms add up over all merges of the actor, and repeated
    // ones are kept.
    std::vector<std::string> FOnTerms;
};

// Edits a list of names by index="Name" value="0|1" where an absent value counts as "0".
void EditNameList(std::vector<std::string>& List, const TCatalogElement& XML);
// Adds Value to List unless present.
void AddUnique(std::vector<std::string>& List, std::string_view Value);

// Reads a child through the object's field list; false when no field has that name.
template <class Self> bool ReadOwnField(Self& Obj, const TCatalogElement& XML) {
    bool found = false;
    const std::string_view name = XML.Name();
    Obj.OwnFields([&](const char* Name, auto& Field, int) {
        // Field names within a list are distinct, so the first match is the only one; the flag
        // merely skips the rest, since the visitor cannot stop early.
        if (!found && name == Name) {
            ReadFieldChild(Field, XML);
            found = true;
        }
    });
    return found;
}
template <class Self> void ResolveOwnFields(Self& Obj, TSC2ObjectGeneratorAbstract& Generator) {
    Obj.OwnFields([&](const char*, auto& Field, int Flags) {
        // Obj serves as the owner here, so placeholders in its fields take their values from its
        // attributes, including inherited ones.
        if (!(Flags & cfKeepRaw)) ResolveField(Field, Obj, Generator);
    });
}

// ---------------------------------------------------------------------------------------------

template <class T> bool TNamedObjectLink<T>::ReadAttribute(const TCatalogElement& XML, std::string_view Name) {
    auto v = XML.Attribute(Name);
    // Without the attribute the link keeps its current id, and false tells the caller so. An empty
    // attribute does replace the id.
    if (!v) return false;
    FName.Set(*v);
    return true;
}

template <class T> bool TNamedObjectLink<T>::ReadNode(const TCatalogElement& XMLElement, std::string_view Name) {
    if (XMLElement.Name() != Name) return false;
    // A matching element without a value sets an empty id and still returns true, because the
    // result reports the name match only.
    FName.Set(ValueOf(XMLElement));
    return true;
}

template <class T>
void TNamedObjectLink<T>::FinalLoad(const TSC2Object& Owner, TSC2ObjectGeneratorAbstract& Generator) {
    // Starts from the original text each time, so resolving again after another merge picks up
    // changed attributes.
    FName.FinalString = Owner.ConvertString(FName.OriginalString);
    // An id not met yet creates an empty object, which a later entry of that id fills in place, so
    // links do not depend on file order. An empty id is looked up like any other. The cast gives
    // null if the registered class creates another type.
    FObj = dynamic_cast<T*>(Generator.GetObject(T::GetObjectXMLClass(), FName.FinalString));
}

} // namespace selvaro
