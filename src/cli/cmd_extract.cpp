// selvaro-cli extract FILE NAME [-o OUT]: writes one inner file of a replay or save file,
// decompressed, to stdout or to OUT.
#include "CliCommands.h"

#include "streams/MPQLib.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace selvaro::cli {
namespace {

// Filled by the command-line parser through the bindings at the end and read by RunExtract; an
// empty Output selects standard output.
struct ExtractOptions {
    std::string Archive;
    std::string Name;
    std::string Output;
};

// Returns the exit code: 0, or what Fail gives. Exceptions from loading or decompressing are not
// handled here but in the registered callback.
int RunExtract(const ExtractOptions& o) {
    TMPQArchive archive;
    archive.LoadFromFile(o.Archive);
    std::unique_ptr<TMPQStream> file = archive.GetFile(o.Name);
    if (!file) return Fail("\"" + o.Name + "\" not found in " + o.Archive);

    // Decompress completely first, so that a damaged archive leaves no partial output.
    std::vector<uint8_t> data(static_cast<size_t>(file->Size()));
    // An inner file of size 0 skips the read and still goes on to the output, so -o then creates
    // an empty file.
    if (!data.empty()) file->ReadBuffer(data.data(), static_cast<int64_t>(data.size()));

    if (o.Output.empty()) {
        std::cout.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // Buffered bytes may fail only when they are pushed out, so the stream is flushed before
        // its state is tested.
        std::cout.flush();
        if (!std::cout) return Fail("cannot write to standard output");
        return 0;
    }
    // Binary mode keeps the bytes as they are; text mode on Windows would turn each LF into CR LF.
    std::ofstream out(o.Output, std::ios::binary | std::ios::trunc);
    if (!out) return Fail("cannot create " + o.Output);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing writes out what is still buffered and records a failure in the stream, so the test
    // has to come after it.
    out.close();
    if (!out) return Fail("cannot write " + o.Output);
    return 0;
}

RegisterCommand reg("extract", "Write one inner file of a replay or save file, decompressed",
                    [](CLI::App& sub) -> std::function<int()> {
                        // The parser fills these fields after this lambda has returned, so they
                        // live in a shared object that the returned callback keeps alive.
                        auto o = std::make_shared<ExtractOptions>();
                        sub.add_option("FILE", o->Archive, "Replay (.StormReplay) or save (.StormSave) file")
                            ->required();
                        sub.add_option("NAME", o->Name, "Inner file name, e.g. replay.details")->required();
                        sub.add_option("-o,--output", o->Output, "Output file (standard output by default)");
                        return [o]() {
                            try {
                                return RunExtract(*o);
                            } catch (const Exception& e) {
                                return Fail(std::string(e.ClassName()) + ": " + e.what());
                            }
                        };
                    });

} // namespace
} // namespace selvaro::cli
