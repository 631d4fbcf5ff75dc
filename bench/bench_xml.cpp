// XML reader throughput on catalog-like text: the callback reader with attribute and element
// handlers, and the document model built on it.
#include "gamedata/FastXML.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace selvaro;

namespace {

// The text is built on the first call and shared by the benchmarks. Each of them calls this before
// its timed loop, so building it is not measured.
const std::string& CatalogText() {
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Catalog>\r\n";
        // The size is tested before a whole unit is added, so the text ends a little above 24 MiB
        // and no element is cut off.
        for (int i = 0; s.size() < 24 * 1024 * 1024; ++i) {
            std::string id = std::to_string(i);
            // Ids differ from unit to unit, while LifeMax cycles from 1500 to 2399: unit 899 gets
            // 2399 and unit 900 gets 1500 again.
            s += "    <CUnit id=\"HeroUnit" + id + "\" parent=\"StormHero\">\r\n"
                 "        <LifeMax value=\"" + std::to_string(1500 + i % 900) + "\"/>\r\n"
                 "        <LifeRegenRate value=\"3.125\"/>\r\n"
                 "        <Speed value=\"4.8398\"/>\r\n"
                 "        <!-- tuned for patch " + id + " -->\r\n"
                 "        <FlagArray index=\"PreventDestroy\" value=\"1\"/>\r\n"
                 "        <AbilArray Link=\"HeroAbil" + id + "Q\"/>\r\n"
                 "        <AbilArray Link=\"HeroAbil" + id + "W\"/>\r\n"
                 "        <CardLayouts>\r\n"
                 "            <LayoutButtons Face=\"Attack\" Type=\"AbilCmd\" AbilCmd=\"attack,Execute\" Row=\"0\" Column=\"0\"/>\r\n"
                 "            <LayoutButtons Face=\"Move\" Type=\"AbilCmd\" AbilCmd=\"move,Move\" Row=\"0\" Column=\"1\"/>\r\n"
                 "        </CardLayouts>\r\n"
                 "        <Description value=\"Unit/Description/HeroUnit" + id + "\"/>\r\n"
                 "    </CUnit>\r\n";
        }
        s += "</Catalog>\r\n";
        return s;
    }();
    return text;
}

// Attributes and inner elements are both switched on, so this measures the reader with its
// handlers called throughout the text.
void BM_MonoReaderCallbacks(benchmark::State& state) {
    const std::string& text = CatalogText();
    size_t elements = 0, attributes = 0;
    for (auto _ : state) {
        TXMLMonoReader reader;
        reader.DefaultParserOptions.ParseAttrib = true;
        reader.DefaultParserOptions.ParseInnerElements = true;
        // Only the address of token matters: it is a non-null result for the element handler, and
        // its value is not read.
        int token = 0;
        reader.OnNewElement = [&](const std::string&, TXMLElementMonoParserOptions&, void*) -> void* {
            ++elements;
            return &token;
        };
        // Testing the size makes the handler look at the value it is given; an empty value adds
        // nothing to the count.
        reader.OnNewAttribute = [&](const std::string&, const std::string& v, void*) { attributes += v.size() > 0; };
        TMemoryStream s(text.data(), text.size());
        reader.LoadFromStream(&s, false);
    }
    // The counters are used after the loop so that the compiler cannot drop the work in the
    // handlers.
    benchmark::DoNotOptimize(elements);
    benchmark::DoNotOptimize(attributes);
    // Total bytes over all iterations, from which the library prints a throughput that can be
    // compared between the three benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MonoReaderCallbacks)->Unit(benchmark::kMillisecond);

void BM_SkimWithoutCallbacks(benchmark::State& state) {
    // Each top-level unit switches its content off: the reader only scans.
    const std::string& text = CatalogText();
    for (auto _ : state) {
        TXMLMonoReader reader;
        reader.DefaultParserOptions.ParseInnerElements = true;
        int token = 0;
        reader.OnNewElement = [&](const std::string&, TXMLElementMonoParserOptions& o, void* root) -> void* {
            // The pointer is null for the Catalog element and is the token for the units inside
            // it. Without this test the content of Catalog itself would be switched off and the
            // units would not be reached.
            if (root) o.ParseInnerElements = false;
            return &token;
        };
        TMemoryStream s(text.data(), text.size());
        reader.LoadFromStream(&s, false);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkimWithoutCallbacks)->Unit(benchmark::kMillisecond);

// Reader and document are both made inside the loop, so the time covers building the model and
// freeing it again. The document is attached to the reader before the stream is loaded.
void BM_DocumentModel(benchmark::State& state) {
    const std::string& text = CatalogText();
    for (auto _ : state) {
        TXMLMonoReader reader;
        TXMLDocument doc;
        doc.InitReader(reader);
        reader.DefaultParserOptions.ParseAttrib = true;
        reader.DefaultParserOptions.ParseInnerElements = true;
        TMemoryStream s(text.data(), text.size());
        reader.LoadFromStream(&s, false);
        benchmark::DoNotOptimize(doc.ElementsById.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DocumentModel)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
