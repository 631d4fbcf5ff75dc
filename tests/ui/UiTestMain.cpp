// Runs the registered Qt test classes on the offscreen platform, so no display is needed.
// Usage: test_ui [ClassName [QtTest options]]   (without a class: every class in turn)
#include "UiTest.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace selvaro::uitest {
std::map<std::string, TFactory>& Registry() {
    static std::map<std::string, TFactory> registry;
    return registry;
}
} // namespace selvaro::uitest

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto& registry = selvaro::uitest::Registry();
    if (argc > 1 && argv[1][0] != '-') {
        auto it = registry.find(argv[1]);
        if (it == registry.end()) {
            std::fprintf(stderr, "test_ui: no test class %s\n", argv[1]);
            return 2;
        }
        // QTest sees the program name followed by the options after the class name.
        std::vector<char*> args{argv[0]};
        for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
        auto test = it->second();
        return QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
    }
    int failed = 0;
    for (auto& [name, factory] : registry) {
        auto test = factory();
        if (QTest::qExec(test.get(), argc, argv) != 0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
