// The decompression floor of a replay: opens each file given and decompresses every inner file
// its (listfile) names, as a process of its own (start-up included), so that a command's whole
// process can be weighed against it, e.g. in instructions:
//   floor_decompress REPLAY...       prints the bytes decompressed per replay
#include "streams/MPQLib.h"

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace selvaro;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s REPLAY...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            TMPQArchive a;
            a.LoadFromFile(argv[i]);
            std::vector<std::string> names{"(listfile)"};
            {
                auto list = a.GetFile("(listfile)");
                if (!list) throw std::runtime_error("no (listfile)");
                const std::vector<uint8_t> text = list->ReadAll();
                std::istringstream in(std::string(text.begin(), text.end()));
                for (std::string line; std::getline(in, line);) {
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                    if (!line.empty()) names.push_back(line);
                }
            }
            size_t total = 0;
            char buf[65536];
            for (const auto& name : names) {
                auto f = a.GetFile(name);
                if (!f) continue;
                int32_t n;
                while ((n = f->Read(buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
            }
            std::printf("%s: %zu inner files, %zu bytes\n", argv[i], names.size(), total);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    return status;
}
