// Value expressions and value tags on arbitrary text, against a small catalog: evaluation
// never raises and yields "????" or a number; tag replacement and markup removal never raise.
#include "gamedata/HotSResources.h"
#include "gamedata/TooltipValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace selvaro;

namespace {
// Runs the value evaluator and the tooltip text functions against one catalog, built on the first
// call and shared by later runs, so anything kept in it carries over between inputs.
TStormXMLData& Catalog() {
    static TStormXMLData data;
    static bool loaded = [] {
        // C names itself as parent, so its parent chain has no end, while B has no Amount of its
        // own and can only inherit one from A.
        const std::string text = R"xml(<Catalog>
  <CEffectDamage id="A"><Amount value="12.5"/><Scale Factor="0.5"/></CEffectDamage>
  <CEffectDamage id="B" parent="A"/>
  <CEffectDamage id="C" parent="C"/>
  <CBehaviorBuff id="D"><Modification><Vital index="Life" value="3"/></Modification></CBehaviorBuff>
  <const id="$K" value="2.5"/>
  <const id="$E" value="*($K negate($K))" evaluateAsExpression="1"/>
  <CEffectDamage id="K"><Amount value="-$E"/></CEffectDamage>
</Catalog>)xml";
        TMemoryStream s(text.data(), text.size());
        data.LoadCatalog(s);
        return true;
    }();
    (void)loaded;
    return data;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    TStormXMLData& c = Catalog();
    std::string v = c.CalculateValue(text);
    if (v != "????" && !ParseInt64(v)) std::abort();
    auto k = EvaluateConstantText(text, [&](const std::string& Name) { return c.ConstantValue(Name); });
    (void)k;
    // Markup is stripped after replacement here, and from the raw text below, where value tags are
    // still in place.
    StripTooltipMarkup(c.ReplaceValuesInString(text, 2));
    StripTooltipMarkup(text);
    return 0;
}
