// dump: writes the decoded parts of a replay (or a stand-alone lobby file) as canonical JSON.
#include "CliCommands.h"

#include "replay/ReplayJson.h"
#include "replay/StormReplay.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace selvaro::cli {
namespace {

// Decodes a replay, or a lobby file on its own, and writes each wanted part to its own file in the
// output folder. Single-value parts are built as one string and written whole, while event parts
// go out line by line. Values and events are written according to the data build, which a replay
// brings along and a lone lobby file does not. A load that fails does not end the run: the parts
// decoded before it are still written, then the error is reported with exit code 1.
struct TDumpOptions {
    std::string File;
    std::string OutDir = ".";
    std::vector<std::string> Parts;
    bool NoGzip = false;
    bool Lobby = false;
    int Build = 0;
};

// Binary mode keeps the line ends as they are on every platform. Writing to a stream that failed
// to open fails as well, so the single test after the write covers both.
void WriteText(const std::filesystem::path& Path, const std::string& Text) {
    std::ofstream f(Path, std::ios::binary);
    f.write(Text.data(), static_cast<std::streamsize>(Text.size()));
    if (!f) throw std::runtime_error("Cannot write " + Path.string());
}

// One JSON line per event, gzip-compressed unless asked otherwise.
void WriteEvents(const TDumpOptions& O, const std::string& Part, const TTrackerEvents& Events, int32_t Build,
                 TEventType Category) {
    const auto base = std::filesystem::path(O.OutDir) / (Part + ".events.jsonl");
    std::string line;
    if (O.NoGzip) {
        std::ofstream f(base, std::ios::binary);
        for (const TTrackerEvent& e : Events) {
            // One buffer serves all events; it is emptied each time so that a line holds a single
            // event.
            line.clear();
            WriteEventJson(line, e, Build, Category);
            line += '\n';
            f.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        if (!f) throw std::runtime_error("Cannot write " + base.string());
        return;
    }
    const std::string name = base.string() + ".gz";
    // Binary output at compression level 6.
    gzFile gz = gzopen(name.c_str(), "wb6");
    if (!gz) throw std::runtime_error("Cannot write " + name);
    // A failed write is only noted, so that the loop still ends at gzclose and the handle is
    // released before the exception is thrown.
    bool ok = true;
    for (const TTrackerEvent& e : Events) {
        line.clear();
        WriteEventJson(line, e, Build, Category);
        line += '\n';
        // gzwrite returns the number of bytes it took and 0 on an error. The line holds at least
        // its line end, so 0 can never pass for success.
        if (gzwrite(gz, line.data(), static_cast<unsigned>(line.size())) != static_cast<int>(line.size())) ok = false;
    }
    // Closing writes out what is still buffered and can fail itself, for example on a full disk.
    // It stands first in the condition so that an earlier failure cannot skip it.
    if (gzclose(gz) != Z_OK || !ok) throw std::runtime_error("Cannot write " + name);
}

void WriteLobby(const TDumpOptions& O, const TTrackerEventData& Lobby, int32_t Build) {
    std::string text;
    WriteValueJson(text, Lobby, GetProtocolTypeIndex(Build, -1, etBattlelobby), false, TJsonNames::NumberRepeated);
    text += '\n';
    WriteText(std::filesystem::path(O.OutDir) / "lobby.json", text);
}

int RunDump(const TDumpOptions& O) {
    std::error_code ec;
    // An error is not reported here; if the folder is really missing, the first file written to it
    // fails with its path in the message.
    std::filesystem::create_directories(O.OutDir, ec);
    // The stand-alone lobby road ends inside this block, so --part and --no-gzip have no effect on
    // it.
    if (O.Lobby) {
        if (O.Build <= 0) return Fail(O.File + ": lobby: --build is required with --lobby");
        TStormReplay r;
        // Set before loading, since nothing else tells the decoder which build's layout to use.
        r.Version.DataBuildVersion = O.Build;
        try {
            r.LoadBattlelobby(new TFileStream(O.File), true);
        } catch (const std::exception& e) {
            return Fail(O.File + ": lobby: " + e.what());
        }
        // Loading without an exception can still leave no lobby, which is reported as a build
        // without a layout.
        if (!r.Battlelobby) return Fail(O.File + ": lobby: build " + std::to_string(O.Build) + " has no lobby layout");
        try {
            WriteLobby(O, *r.Battlelobby, O.Build);
        } catch (const std::exception& e) {
            return Fail(O.File + ": lobby: " + e.what());
        }
        return 0;
    }

    // These names are also used by the option check, the need bits and the ok calls below; a new
    // part has to be added to all of them.
    static const std::vector<std::string> all = {"header", "details", "initdata", "attributes",
                                                 "tracker", "message", "game", "lobby"};
    // As a set, a part named twice is written once.
    std::set<std::string> want(O.Parts.begin(), O.Parts.end());
    if (want.empty()) want.insert(all.begin(), all.end());
    // The header has no bit of its own: with --part header alone this stays 0, and the header is
    // whatever loading leaves in r.Header.
    TReplayFiles need = 0;
    if (want.count("details")) need |= ReplayFileBit(rfDetail);
    if (want.count("initdata")) need |= ReplayFileBit(rfInitData);
    if (want.count("attributes")) need |= ReplayFileBit(rfAttributes);
    if (want.count("tracker")) need |= ReplayFileBit(rfTrackerEvents);
    if (want.count("message")) need |= ReplayFileBit(rfMessageEvents);
    if (want.count("game")) need |= ReplayFileBit(rfGameEvents);
    if (want.count("lobby")) need |= ReplayFileBit(rfBattlelobby) | ReplayFileBit(rfWholeLobby);

    TStormReplay r;
    std::string error;
    try {
        r.LoadFromFile(O.File, need);
    } catch (const std::exception& e) {
        // Kept instead of returned, so that the parts already decoded can be written first. The
        // text names the part that failed, or "file" when the failure belongs to none.
        error = O.File + ": " + (r.FailedPart().empty() ? std::string("file") : r.FailedPart()) + ": " + e.what();
    }
    const std::string& failed = r.FailedPart();
    // Leaves out the part that failed, which may be only half decoded. The callers also test the
    // pointer, because a part can be absent or never reached.
    auto ok = [&](const char* part) { return want.count(part) && failed != part; };
    // Taken from the replay itself; --build counts only together with --lobby.
    const int32_t build = r.Version.DataBuildVersion;
    const std::filesystem::path dir(O.OutDir);
    // Set before each part is written, so that the handler below can name the part that threw.
    std::string current;
    try {
        std::string text;
        if (ok("header") && r.Header) {
            current = "header";
            text.clear();
            WriteValueJson(text, *r.Header, GetProtocolTypeIndex(build, -4, etSingle), true);
            WriteText(dir / "header.json", text + "\n");
        }
        if (ok("details") && r.Detail) {
            current = "details";
            text.clear();
            WriteValueJson(text, *r.Detail, GetProtocolTypeIndex(build, -3, etSingle), true);
            WriteText(dir / "details.json", text + "\n");
        }
        if (ok("initdata") && r.InitData) {
            current = "initdata";
            text.clear();
            WriteValueJson(text, *r.InitData, GetProtocolTypeIndex(build, -2, etSingle), false);
            WriteText(dir / "initdata.json", text + "\n");
        }
        if (ok("attributes") && r.Attributes) {
            current = "attributes";
            text.clear();
            WriteAttributesJson(text, *r.Attributes);
            WriteText(dir / "attributes.json", text + "\n");
        }
        if (ok("tracker") && r.TrackerEvents) {
            current = "tracker";
            WriteEvents(O, "tracker", *r.TrackerEvents, build, etTracker);
        }
        if (ok("message") && r.MessageEvents) {
            current = "message";
            WriteEvents(O, "message", *r.MessageEvents, build, etMessage);
        }
        if (ok("game") && r.GameEvents) {
            current = "game";
            WriteEvents(O, "game", *r.GameEvents, build, etGame);
        }
        if (ok("lobby") && r.Battlelobby) {
            current = "lobby";
            WriteLobby(O, *r.Battlelobby, build);
        }
    } catch (const std::exception& e) {
        // A loading error came first and is the one reported. As one handler covers all parts, a
        // failed write also skips the parts after it.
        if (error.empty()) error = O.File + ": " + current + ": " + e.what();
    }
    if (!error.empty()) return Fail(error);
    return 0;
}

RegisterCommand reg("dump", "Write the decoded parts of a replay as canonical JSON files", [](CLI::App& sub) {
    // Shared with the returned action, which runs after this setup function has ended.
    auto o = std::make_shared<TDumpOptions>();
    sub.add_option("FILE", o->File, "Replay, save or (with --lobby) lobby file")->required();
    sub.add_option("--out", o->OutDir, "Output folder (default: the current folder)");
    sub.add_option("--part", o->Parts, "Part to write (repeatable)")
        ->check(CLI::IsMember({"header", "details", "initdata", "attributes", "tracker", "message", "game", "lobby"}));
    sub.add_flag("--no-gzip", o->NoGzip, "Write the event files uncompressed (.jsonl)");
    sub.add_flag("--lobby", o->Lobby, "FILE is a stand-alone lobby file");
    sub.add_option("--build", o->Build, "Game build of the stand-alone lobby file");
    return [o]() { return RunDump(*o); };
});

} // namespace
} // namespace selvaro::cli
