/*
 * Feeds short catalog texts to TStormXMLData and checks the objects and values that result.
 * Reading a catalog keeps its XML document and also fills typed objects held by a generator, which
 * are looked up by class and id. The CatalogModel tests look mostly at those objects: inheritance,
 * array edits, links and the class registry. The CatalogValues tests evaluate references and
 * constants against the XML and expect fixed-point numbers scaled by a million. Entries are
 * processed in reading order, so their order in the texts is part of what is tested. The last test
 * covers the localization dictionaries.
 */
#include "gamedata/HotSResources.h"
#include "gamedata/SC2Objects.h"
#include "gamedata/SC2XMLReader.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace selvaro;

namespace {

// The body is inserted as it is, so it must be well-formed XML with its special characters already
// escaped.
std::string Catalog(const std::string& Body) { return "<?xml version=\"1.0\"?>\n<Catalog>\n" + Body + "</Catalog>\n"; }

// Reads catalog texts, in order, into a catalog data set with the hero classes.
struct Catalogs {
    // Kept across calls of Read, so a later text edits the objects that earlier ones created.
    TStormXMLData Data;
    void Read(const std::string& Text) {
        TMemoryStream s(std::vector<uint8_t>(Text.begin(), Text.end()));
        Data.LoadCatalog(s);
    }
    // GetObject creates an object for an id it does not know yet, so a result that is not null
    // does not prove that an entry was read; Loaded() tells that. Null means an unregistered class
    // or an object of another type than T.
    template <class T> T* Get(const char* Class, const char* Id) {
        return dynamic_cast<T*>(Data.Generator().GetObject(Class, Id));
    }
};

} // namespace

TEST(CatalogModel, ParentsAndDefaultsChainAsTheGameDoes) {
    Catalogs c;
    c.Read(Catalog(R"(
  <CButton default="1"><Name value="Button/Name/##id##"/><Icon value="default.dds"/><HotkeySet value="Core"/></CButton>
  <CButton default="1" id="Talented"><Tooltip value="Talent/Tooltip/##id##"/><EditorPrefix value="T:"/></CButton>
  <CButton id="Plain"><Icon value="plain.dds"/></CButton>
  <CButton id="FromNamed" parent="Talented" extra="1"><Hotkey value="Q"/></CButton>
  <CButton id="Child" parent="Plain"><EditorSuffix value="child"/></CButton>
)"));
    auto* plain = c.Get<TSC2Button>("CButton", "Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->Loaded());
    // A plain entry inherits the class-wide default of its element name...
    EXPECT_EQ(plain->Name(), "Button/Name/Plain");
    // This value comes from the class-wide default, while the entry's own Icon replaces the
    // default one.
    EXPECT_EQ(plain->FHotkeySet, "Core");
    EXPECT_EQ(plain->Icon(), "plain.dds");
    // ...and keeps its own id although the default's attributes are copied.
    EXPECT_EQ(plain->Id(), "Plain");
    // Attributes of the default are copied along with its fields, so this one does not mean that
    // the entry itself is a default.
    EXPECT_EQ(plain->Attribute("default"), "1");

    // A named default inherits the class-wide default; its users inherit both.
    auto* named = c.Get<TSC2Button>("CButton", "FromNamed");
    EXPECT_EQ(named->Name(), "Button/Name/FromNamed");
    EXPECT_EQ(named->Tooltip(), "Talent/Tooltip/FromNamed");
    EXPECT_EQ(std::string(named->FEditorPrefix), "T:");
    // Talented sets no icon, so the value has passed through it from the class-wide default.
    EXPECT_EQ(named->Icon(), "default.dds");
    EXPECT_EQ(std::string(named->FHotkey), "Q");
    EXPECT_EQ(named->Attribute("extra"), "1");
    EXPECT_EQ(named->Parent(), "Talented");

    auto* child = c.Get<TSC2Button>("CButton", "Child");
    EXPECT_EQ(child->Icon(), "plain.dds");
    EXPECT_EQ(child->Name(), "Button/Name/Child"); // the pattern is resolved against the child's id
    EXPECT_EQ(std::string(child->FEditorSuffix), "child");

    // A later file redefining one child changes only that field; a value-less Icon empties it.
    c.Read(Catalog(R"(  <CButton id="Child"><Hotkey value="W"/></CButton>
  <CButton id="Plain"><Icon/></CButton>
)"));
    EXPECT_EQ(std::string(child->FHotkey), "W");
    // Redefining Plain does not reach the child, which took over its parent's values when it was
    // first read. The icon is not default.dds either, so a second definition does not apply the
    // class default again.
    EXPECT_EQ(child->Icon(), "plain.dds");
    EXPECT_EQ(plain->Icon(), "");
    EXPECT_EQ(plain->Name(), "Button/Name/Plain");
}

TEST(CatalogModel, ParentDefinedLaterContributesNothing) {
    Catalogs c;
    c.Read(Catalog(R"(  <CButton id="Early" parent="Late"><Hotkey value="E"/></CButton>
  <CButton id="Late"><Icon value="late.dds"/><Hotkey value="L"/></CButton>
)"));
    auto* early = c.Get<TSC2Button>("CButton", "Early");
    auto* late = c.Get<TSC2Button>("CButton", "Late");
    EXPECT_EQ(late->Icon(), "late.dds");
    // Early was read while Late had no content yet, and the parent is not looked at again once it
    // is filled.
    EXPECT_EQ(early->Icon(), "");
    EXPECT_EQ(std::string(early->FHotkey), "E");
    // An id only referenced exists as an empty, unloaded object.
    auto* ghost = c.Get<TSC2Button>("CButton", "NeverDefined");
    ASSERT_NE(ghost, nullptr);
    // The lookup itself has created this object, so only Loaded() tells it apart from a defined
    // entry.
    EXPECT_FALSE(ghost->Loaded());
}

TEST(CatalogModel, SubtypeIsFixedByTheFirstElement) {
    Catalogs c;
    c.Read(Catalog(R"(  <CEffectDamage id="Hit"/>
  <CEffectDamage id="Hit"><EditorDescription value="again"/></CEffectDamage>
)"));
    // The element name is split into the registered class CEffect and the rest, Damage, which
    // becomes the subtype of the object.
    EXPECT_EQ(c.Get<TSC2Effect>("CEffect", "Hit")->Extension(), "Damage");
    // Caught by hand because the message is checked as well as the exception type.
    try {
        c.Read(Catalog(R"(  <CEffectHeal id="Hit"/>
  <CEffectHeal id="Other"/>
)"));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Can't change object subtype");
    }
    // The load stopped at the failing entry.
    EXPECT_FALSE(c.Get<TSC2Effect>("CEffect", "Other")->Loaded());
    // Entries of unregistered classes stay in the document only.
    c.Read(Catalog(R"(  <CModel id="M1"/>)"));
    EXPECT_EQ(c.Data.ElementsWithId("M1").size(), 1u);
    // The class is unknown to the generator, so no typed object is made, but the document still
    // finds the element by its id.
    EXPECT_EQ(c.Data.Generator().GetClass("CModel"), nullptr);
}

TEST(CatalogModel, ConvertStringReplacesAttributeMarkers) {
    Catalogs c;
    c.Read(Catalog(R"(  <CButton id="Bolt" race="Storm"/>)"));
    const TSC2Object& b = *c.Get<TSC2Button>("CButton", "Bolt");
    struct Case {
        const char* In;
        const char* Out;
    };
    // Markers are taken in pairs from left to right. An attribute that does not exist gives an
    // empty text, while an opening ## without its partner stays as written.
    const Case cases[] = {
        {"Button/Name/##id##", "Button/Name/Bolt"},
        {"##race##/x/##id##", "Storm/x/Bolt"},
        {"a##id##b##race##c", "aBoltbStormc"},
        {"##missing##!", "!"},
        {"open ##id", "open ##id"},
        {"##id## and ##rest", "Bolt and ##rest"},
        {"", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(b.ConvertString(k.In), k.Out) << k.In;
}

TEST(CatalogModel, ArrayEditsFlagsAndRecords) {
    Catalogs c;
    c.Read(Catalog(R"(
  <CAbilEffectTarget id="Base">
    <CastIntroTime value="1"/>
    <CastIntroTime value="2"/>
    <CastIntroTime value="3"/>
    <Effect value="E1"/>
    <Flags index="Transient" value="1"/>
    <Flags index="Hidden"/>
    <CmdButtonArray index="Execute" DefaultButtonFace="Face##id##" State="Restricted"><Flags index="ShowInGlossary" value="1"/></CmdButtonArray>
    <AcquireFilters value="Visible,Enemy;Missile,Dead"/>
    <SmartFilters value="-;Dead"/>
    <IgnoreFilters value="Structure"/>
    <Arc value="180"/>
    <AutoCastRange value="2.5"/>
    <EffectRange value="1.5,4"/>
    <OrderArray Color="255,255,255,255" Scale="0.5"/>
  </CAbilEffectTarget>
  <CAbilEffectTarget id="Derived" parent="Base">
    <CastIntroTime index="0" value="10"/>
    <CastIntroTime index="1" removed="1"/>
    <CastIntroTime value="4"/>
    <CastIntroTime index="5" value="6"/>
    <Effect index="0"/>
    <Effect value="E2"/>
    <Flags index="Transient" value="0"/>
    <Flags index="Hidden" value="1"/>
    <CmdButtonArray index="Execute"><Flags index="Disabled" value="1"/></CmdButtonArray>
    <Unknown value="x"/>
  </CAbilEffectTarget>
)"));
    auto* base = c.Get<TSC2Ability>("CAbil", "Base");
    auto* derived = c.Get<TSC2Ability>("CAbil", "Derived");
    // Derived starts from a copy of these three values and applies its edits in order: index 0
    // gives 10 2 3, the removal 10 3, the append 10 3 4, and index 5 fills positions 3 and 4 with
    // zeros. A removal moves later items down, so another order of the edits would give another
    // result.
    ASSERT_EQ(base->FCastIntroTime.Items, (std::vector<double>{1, 2, 3}));
    // index 0 rewritten, index 1 removed, one appended, index 5 grows the array.
    EXPECT_EQ(derived->FCastIntroTime.Items, (std::vector<double>{10, 3, 4, 0, 0, 6}));
    ASSERT_EQ(derived->FEffect.size(), 2u);
    EXPECT_EQ(derived->FEffect[0].Name(), "E1"); // a link entry without value keeps its id
    EXPECT_EQ(derived->FEffect[1].Name(), "E2");
    ASSERT_NE(derived->FEffect[1].Obj(), nullptr);
    // E2 is not defined in the text; naming it in the link was enough to create the object that
    // the generator returns here.
    EXPECT_EQ(derived->FEffect[1].Obj(), c.Data.Generator().GetObject("CEffect", "E2"));

    // For an ability, a flag without a value counts as set.
    EXPECT_EQ(base->FFlags.Items, (std::vector<std::string>{"Transient", "Hidden"}));
    // The value 0 takes the inherited flag out of the list, and setting Hidden again does not add
    // it twice.
    EXPECT_EQ(derived->FFlags.Items, (std::vector<std::string>{"Hidden"}));

    const TAbilCmdButton* cmd = derived->FCmdButtonArray.Find("Execute");
    ASSERT_NE(cmd, nullptr);
    // An entry with a known index edits the inherited record, so what the new element leaves out
    // is kept.
    EXPECT_EQ(cmd->State, "Restricted");
    EXPECT_EQ(cmd->DefaultButtonFace.Name(), "FaceDerived"); // resolved against the owner
    EXPECT_EQ(cmd->Flags.Items, (std::vector<std::string>{"ShowInGlossary", "Disabled"}));
    // The nested flags were copied for Derived; with a shared record, Disabled would show up here
    // as well.
    EXPECT_EQ(base->FCmdButtonArray.Find("Execute")->Flags.Items, (std::vector<std::string>{"ShowInGlossary"}));

    // The part before the semicolon lists what is required, the part after it what is excluded,
    // both separated by commas. A single dash stands for an empty list, and a text without a
    // semicolon has required names only.
    EXPECT_EQ(base->FAcquireFilters.Required, (std::vector<std::string>{"Visible", "Enemy"}));
    EXPECT_EQ(base->FAcquireFilters.Excluded, (std::vector<std::string>{"Missile", "Dead"}));
    EXPECT_TRUE(base->FSmartFilters.Required.empty());
    EXPECT_EQ(base->FSmartFilters.Excluded, (std::vector<std::string>{"Dead"}));
    EXPECT_EQ(base->FIgnoreFilters.Required, (std::vector<std::string>{"Structure"}));
    // 180 / 360 * 8191 = 4095.5, which is rounded up to 4096.
    EXPECT_EQ(base->FArc.Value, 4096); // 180 degrees of 8191 steps, rounded
    EXPECT_DOUBLE_EQ(base->FAutoCastRange, 2.5);
    ASSERT_EQ(base->FEffectRange.size(), 1u);
    EXPECT_DOUBLE_EQ(base->FEffectRange[0].Min, 1.5);
    EXPECT_DOUBLE_EQ(base->FEffectRange[0].Max, 4);
    ASSERT_EQ(base->FOrderArray.size(), 1u);
    EXPECT_EQ(base->FOrderArray[0].Color.Value, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(base->FOrderArray[0].Scale, 0.5);

    // A child element that the class does not know is kept as XML. The count of one also shows
    // that none of the known fields ended up here.
    ASSERT_EQ(derived->CustomElements().size(), 1u);
    EXPECT_EQ(derived->CustomElements()[0].Name(), "Unknown");
    EXPECT_EQ(derived->FEditorCategories, "");
}

TEST(CatalogModel, TalentsTakeNothingFromTheirDefaultButAttributesAndEditorTexts) {
    Catalogs c;
    c.Read(Catalog(R"(
  <CTalent default="1"><Face value="DefaultFace"/><Name value="N"/><EditorDescription value="d"/></CTalent>
  <CTalent id="T1"><Face value="LaterButton"/>
    <AbilityModificationArray><Modifications><Field value="Amount"/><Value value="0.5"/></Modifications></AbilityModificationArray>
  </CTalent>
  <CTalent id="T2"/>
  <CButton id="LaterButton"><Icon value="later.dds"/></CButton>
  <CTalent id="T1">
    <AbilityModificationArray index="0"><Modifications index="0" Value="0.75"/></AbilityModificationArray>
    <AbilityModificationArray><ModifyAbil value="Bolt"/></AbilityModificationArray>
  </CTalent>
)"));
    auto* t1 = c.Get<TSC2Talent>("CTalent", "T1");
    auto* t2 = c.Get<TSC2Talent>("CTalent", "T2");
    // Talents differ from buttons here: face and name of the class-wide default are not taken
    // over, but its editor description is.
    EXPECT_EQ(t2->Face().Name(), "");
    EXPECT_EQ(std::string(t2->FName), "");
    EXPECT_EQ(std::string(t2->FEditorDescription), "d");
    // The face named before its button was defined is the very object filled later.
    ASSERT_NE(t1->Face().Obj(), nullptr);
    EXPECT_EQ(t1->Face().Obj()->Icon(), "later.dds");
    // The second definition of T1 extends the first: the element with index 0 edits the existing
    // record, and the one without an index appends a new one.
    ASSERT_EQ(t1->FAbilityModificationArray.size(), 2u);
    const auto& mod = t1->FAbilityModificationArray[0].Modifications;
    ASSERT_EQ(mod.size(), 1u);
    // Written as a child element in the first definition and as an attribute in the second; both
    // fill the same field, and the later value stays. Field was not mentioned again and keeps its
    // text.
    EXPECT_DOUBLE_EQ(mod[0].Value, 0.75);
    EXPECT_EQ(mod[0].Field, "Amount");
    EXPECT_EQ(t1->FAbilityModificationArray[1].ModifyAbil.Name(), "Bolt");
}

TEST(CatalogModel, UnitFlagsAndActorLinks) {
    Catalogs c;
    c.Read(Catalog(R"(
  <CUnit id="U"><Flags index="A" value="1"/><Flags index="B" value="1"/><Flags index="A"/>
    <Flags index="B" value="0"/><Flags index="C" value="1"/><Flags index="C" value="1"/><AbilArray Link="X"/></CUnit>
  <CActorUnit id="Act" abil="AttrAbil"><Abil Link="Link##id##"/>
    <On Terms="Abil.Stomp.Cast; UnitBirth" Send="Create"/><On Send="Destroy"/></CActorUnit>
)"));
    auto* u = c.Get<TSC2Unit>("CUnit", "U");
    // The list goes from A to A B, then B, then empty, then C, and the second C adds nothing.
    // Unlike ability flags, a unit flag without a value is cleared.
    EXPECT_EQ(u->FFlags, (std::vector<std::string>{"C"}));
    EXPECT_TRUE(u->CustomElements().empty());
    auto* act = c.Get<TSC2Actor>("CActor", "Act");
    // The link text keeps its marker, while the object behind it is looked up with the marker
    // replaced by the actor's id. The Abil element also wins over the abil attribute.
    EXPECT_EQ(act->FAbilityLink, "Link##id##");
    ASSERT_NE(act->FAbility, nullptr);
    EXPECT_EQ(act->FAbility->Id(), "LinkAct");
    // An On element without Terms adds nothing to the list.
    EXPECT_EQ(act->FOnTerms, (std::vector<std::string>{"Abil.Stomp.Cast; UnitBirth"}));
    auto* abilities = c.Data.Generator().GetObjectDictionary("CAbil");
    // The ability named inside the event text gets an object, and so does the one from the
    // attribute that the Abil element replaced.
    EXPECT_EQ(abilities->count("Stomp"), 1u);
    EXPECT_EQ(abilities->count("AttrAbil"), 1u);
}

TEST(CatalogModel, RegistryLookups) {
    TSC2ObjectGenerator g;
    // The full element name is enough to find the class; the part behind the registered name is
    // the subtype.
    EXPECT_EQ(g.GetClass("CAbilEffectTarget")->XMLClass, std::string("CAbil"));
    EXPECT_EQ(g.GetClass("CHero"), nullptr);
    EXPECT_EQ(g.GetObject("CFoo", "x"), nullptr);
    TSC2Object* a = g.GetObject("CAbilMorph", "A");
    EXPECT_EQ(a->Extension(), "Morph");
    // Numbers follow the order of creation within a class, starting at 0, so B gets 1 below.
    EXPECT_EQ(a->Index(), 0);
    // The subtype is not part of the identity: asking with the plain class name returns the same
    // object and does not create a second one.
    EXPECT_EQ(g.GetObject("CAbil", "A"), a);
    EXPECT_EQ(g.GetObject("CAbil", "B")->Index(), 1);
    EXPECT_EQ(g.GetObjectList("CAbil")->size(), 2u);
    g.AddDefaultObject("CAbil", "A", a);
    EXPECT_EQ(g.GetDefaultObject("CAbil", "A"), a);
    EXPECT_EQ(g.GetDefaultObject("CAbilA", ""), a); // the key is the plain concatenation
    EXPECT_EQ(g.GetDefaultObject("CAbil", "B"), nullptr);
    // A default can be registered once per key; another attempt raises an error, even with the
    // same object.
    EXPECT_THROW(g.AddDefaultObject("CAbil", "A", a), Exception);

    THotSGenerator h;
    // The derived generator returns its own types for the same class names and adds CHero, which
    // the base generator does not know.
    EXPECT_NE(dynamic_cast<THotSAbility*>(h.GetObject("CAbil", "x")), nullptr);
    EXPECT_NE(dynamic_cast<THotSBehavior*>(h.GetObject("CBehaviorBuff", "x")), nullptr);
    EXPECT_NE(dynamic_cast<THeroTalent*>(h.GetObject("CTalent", "x")), nullptr);
    EXPECT_NE(dynamic_cast<THotSHero*>(h.GetObject("CHero", "x")), nullptr);
}

TEST(CatalogModel, DecimalsIgnoreTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may be overwritten by the next call, so the name is copied before
    // the locale is changed.
    std::string saved = old ? old : "C";
    // The second locale is tried only if the first is not installed, so the first one that works
    // stays active for the checks.
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
    EXPECT_DOUBLE_EQ(CatalogDouble("2.75"), 2.75);
    // The whole text must be a number: a comma makes the result 0, not 2, whatever the locale.
    // CatalogInt treats a fraction in the same way.
    EXPECT_DOUBLE_EQ(CatalogDouble("2,75"), 0.0);
    EXPECT_DOUBLE_EQ(CatalogDouble("-1e2"), -100.0);
    EXPECT_EQ(CatalogInt("12"), 12);
    EXPECT_EQ(CatalogInt("12.5"), 0);
    // The locale belongs to the whole process, so it is restored before the test can leave through
    // the skip below.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed; checked under the C locale only";
}

TEST(CatalogValues, ReferencesReadTheCatalogXml) {
    Catalogs c;
    c.Read(Catalog(R"(
  <CEffectDamage id="Base"><Amount value="12.5"/><Scale Factor="0.5"/></CEffectDamage>
  <CEffectDamage id="Mid" parent="Base"/>
  <CEffectDamage id="Leaf" parent="Mid"><Other value="1"/></CEffectDamage>
  <CEffectDamage id="Text"><Amount value="lots"/></CEffectDamage>
  <CEffectDamage id="LoopA" parent="LoopB"/>
  <CEffectDamage id="LoopB" parent="LoopA"/>
  <CBehaviorBuff id="Buff">
    <Modification>
      <VitalMaxArray index="Life" value="40"/>
      <VitalMaxArray index="Energy" value="15"/>
    </Modification>
    <Duration value="3"/>
    <Duration value="7"/>
  </CBehaviorBuff>
  <CUnit id="Base"><Amount value="999"/></CUnit>
)"));
    // An expression names the catalog, the entry and the path to the field, and may continue with
    // arithmetic. The result is a whole number of millionths: 12.5 gives 12500000.
    struct Case {
        const char* Expr;
        const char* Value;
    };
    // A field that cannot be found gives 0, whereas one that is found but holds no number gives
    // question marks, so the two must not be merged.
    const Case cases[] = {
        {"Effect,Base,Amount", "12500000"},
        {"Effect,Leaf,Amount", "12500000"},          // found two parents up
        {"effect,Mid,Amount*2", "25000000"},         // catalog names ignore case
        {"Effect,Base,Scale.Factor", "500000"},      // an attribute at the end of the path
        {"Behavior,Buff,Modification.VitalMaxArray[Energy]", "15000000"},
        {"Behavior,Buff,Modification.VitalMaxArray[1]", "15000000"}, // a numeric index is a position
        {"Behavior,Buff,Duration[1]", "7000000"},
        {"Behavior,Buff,Missing.Duration", "0"},
        {"Unit,Base,Amount", "999000000"},            // same id, other catalog
        {"Effect,LoopA,Amount", "0"},                 // a parent cycle ends the search
        {"Effect,Text,Amount", "????"},
        {"Effect,Nobody,Amount", "0"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.Data.CalculateValue(k.Expr), k.Value) << k.Expr;
    // The tag is replaced inside the sentence by the scaled-back value, 12500000 / 1000000 with
    // one decimal.
    EXPECT_EQ(c.Data.ReplaceValuesInString("Deals <d ref=\"Effect,Leaf,Amount\" precision=\"1\"/> damage", 0),
              "Deals 12.5 damage");
}

// Fields as the game fills them: constants by name (also computed ones), fields an entry
// leaves out taken from its parent or from the default element of its kind, paths through
// elements that only a parent has, and value tags written as the game's texts write them.
TEST(CatalogValues, ConstantsDefaultsAndInheritedPaths) {
    Catalogs c;
    // The raw string needs its own delimiter because values such as *($Range $Factor) are followed
    // directly by a quote, which would end a plain raw string.
    c.Read(Catalog(R"xml(
  <const id="$Range" value="9"/>
  <const id="$Factor" value="0.25"/>
  <const id="$Bonus" value="*($Range $Factor)" evaluateAsExpression="1"/>
  <const id="$Steps" value="negate(/($Range +(1 2)))" evaluateAsExpression="1"/>
  <const id="$Alias" value="-$Factor"/>
  <const id="$Word" value="AnimPlay Spell"/>
  <const id="$Loop" value="$Loop"/>
  <CEffectApplyBehavior default="1"><Count value="1"/><Behavior value="##id##"/></CEffectApplyBehavior>
  <CEffectApplyBehavior id="Apply"><Behavior value="Slow"/></CEffectApplyBehavior>
  <CEffectApplyBehavior id="ApplyTwo"><Count value="2"/></CEffectApplyBehavior>
  <CAbilEffectTarget id="Throw"><Range value="$Range"/><Arc value="-$Factor"/><Bad value="$Word"/></CAbilEffectTarget>
  <CBehaviorBuff id="ShieldBase"><DamageResponse Chance="1" ModifyFraction="0.5"/></CBehaviorBuff>
  <CBehaviorBuff id="Shield" parent="ShieldBase"><DamageResponse Chance="0.75"/></CBehaviorBuff>
  <CBehaviorBuff id="Bare" parent="ShieldBase"/>
)xml"));
    struct Case {
        const char* Expr;
        const char* Value;
    };
    // A field missing in an entry is looked for in its parent or in the default of its element
    // name. This works per attribute: Shield has its own DamageResponse with a Chance, yet
    // ModifyFraction still comes from ShieldBase.
    const Case cases[] = {
        {"Abil,Throw,Range", "9000000"},                    // a field naming a constant
        {"Abil,Throw,Arc", "-250000"},                      // a negated constant
        {"Abil,Throw,Bad", "????"},                         // a constant that is no number
        {"Effect,Apply,Count", "1000000"},                  // from the default element
        {"Effect,ApplyTwo,Count", "2000000"},               // its own value wins
        {"Behavior,Shield,DamageResponse.ModifyFraction", "500000"}, // the parent's attribute
        {"Behavior,Shield,DamageResponse.Chance", "750000"},
        {"Behavior,Bare,DamageResponse.Chance", "1000000"},  // a path only the parent has
    };
    for (const auto& k : cases) EXPECT_EQ(c.Data.CalculateValue(k.Expr), k.Value) << k.Expr;

    // Expressions put the operator first: 9 * 0.25 = 2.25.
    EXPECT_EQ(c.Data.ConstantValue("$Bonus"), 2250000);
    // Evaluated from the inside: 1 + 2 = 3, then 9 / 3 = 3, then negated.
    EXPECT_EQ(c.Data.ConstantValue("$Steps"), -3000000);
    EXPECT_EQ(c.Data.ConstantValue("$Alias"), -250000);
    // A constant that refers to itself has no value, just like one that does not exist; the
    // evaluation must end instead of going round.
    EXPECT_EQ(c.Data.ConstantValue("$Loop"), std::nullopt);
    EXPECT_EQ(c.Data.ConstantValue("$Nothing"), std::nullopt);
    // Hostile nesting ends without exhausting the stack.
    std::string deep;
    // 100000 open calls, none of them closed. An evaluator that took one level of recursion for
    // each without a limit would run out of stack.
    for (int i = 0; i < 100000; ++i) deep += "negate(";
    EXPECT_EQ(EvaluateConstantText(deep + "1", nullptr), std::nullopt);

    struct Text {
        const char* In;
        const char* Out;
    };
    // The first case is 9 * -0.25 = -2.25. The second is 9 / 4 = 2.25, shown as 2.2 with one
    // decimal, so an exact half is not rounded up here. A constant that is not defined shows as
    // question marks and leaves the text around it intact.
    const Text texts[] = {
        // attributes without blanks between them, names in any letter case
        {"<d ref=\"Abil,Throw,Range*Abil,Throw,Arc\"player=\"0\"Precision=\"2\"/>", "-2.25"},
        {"<d ref=\"Abil,Throw,Range/4\" PRECISION=\"1\"/>", "2.2"},
        // a tag showing a constant
        {"<d const=\"$Bonus\" precision=\"2\"/> and <d const=\"$Nothing\"/>", "2.25 and ????"},
        // a stray comma closing the field
        {"<d ref=\"Effect,ApplyTwo,Count,\"player=\"0\"/>", "2"},
    };
    for (const auto& t : texts) EXPECT_EQ(c.Data.ReplaceValuesInString(t.In, 0), t.Out) << t.In;
}

TEST(Localization, KeysValuesAndOverrides) {
    TLocalizationDictionary d;
    // Lines are applied in order, so the last one for a key stays. Keys are folded to lower case,
    // a value ends at ///, and the line is split at its first equals sign.
    TSC2Resources::UpdateLocalization(d, {"Hero/Name/A=Alpha", "UI/X=Shown///hidden", "no separator",
                                          "HERO/NAME/A=Overridden", "Eq=a=b"});
    EXPECT_EQ(d.at("hero/name/a"), "Overridden");
    EXPECT_EQ(d.at("ui/x"), "Shown");
    EXPECT_EQ(d.at("eq"), "a=b");
    // Five lines give three entries: one has no separator, and one overrides an earlier key.
    EXPECT_EQ(d.size(), 3u);

    THotSResources r;
    EXPECT_EQ(r.GetLocalizedText("Anything"), "[Anything]"); // nothing selected
    TSC2Resources::UpdateLocalization(r.Localization("ENUS"), {"Key=Value"});
    // The index is folded to lower case, so this selects the dictionary that was filled as ENUS.
    r.SetLocalizationIndex("enUS");
    EXPECT_EQ(r.LocalizationIndex(), "enus");
    EXPECT_EQ(r.GetLocalizedText("KEY"), "Value");
    // A missing key comes back in brackets with its original letter case, the same answer as when
    // no language is selected.
    EXPECT_EQ(r.GetLocalizedText("Missing/Key"), "[Missing/Key]");
}
