// The Qt test area of the desktop program. Every test class of tests/ui registers itself
// with SELVARO_UI_TEST(ClassName) after its definition; test_ui runs them all, or the one
// named as its first argument (ctest runs each class as a test of its own).
#pragma once

#include <QObject>
#include <QtTest/QtTest>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace selvaro::uitest {

using TFactory = std::function<std::unique_ptr<QObject>()>;

// Test classes by name, in name order.
std::map<std::string, TFactory>& Registry();

struct TRegistration {
    TRegistration(const char* Name, TFactory Factory) { Registry().emplace(Name, std::move(Factory)); }
};

} // namespace selvaro::uitest

#define SELVARO_UI_TEST(ClassName)                                                          \
    static const ::selvaro::uitest::TRegistration selvaroUiTest_##ClassName{                \
        #ClassName, [] { return std::unique_ptr<QObject>(new ClassName); }};
