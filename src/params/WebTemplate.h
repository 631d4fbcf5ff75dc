// Web-page actions: a simple page (the user's text, preformatted in one font) or a page
// made from a page template folder with parameters. The counter variables are expanded
// afterwards, per request, by whoever serves the page.
#pragma once

#include "params/Templates.h"

#include <cstdint>
#include <memory>
#include <string>

namespace selvaro {

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;  // a set of TFontStyle bits

// "fsBold,fsItalic": the styles present, in the order bold, italic, underline, strike-out.
std::string FontStylesToString(TFontStyles Styles);
// Items split at commas and trimmed; unknown items are ignored.
TFontStyles FontStylesFromString(const std::string& Text);

class TSimpleWebTemplate : public TSimpleTextTemplate {
public:
    uint32_t FontColor = 0;      // lowest byte red, then green, then blue
    std::string FontName = "Tahoma";
    int32_t FontSize = 20;       // CSS pixels
    TFontStyles FontStyle = 0;
    std::string HTMLFont;        // CSS declarations derived from the four font fields

    TSimpleWebTemplate() { UpdateFont(); }
    // Raises ESettingsError when "Font.Color" is not hexadecimal.
    void LoadFrom(const TIniFile& Ini, const std::string& Section) override;
    void SaveTo(TIniFile& Ini, const std::string& Section) const override;
    void UpdateFont();
};

class TWebTemplate : public TActionObject {
public:
    explicit TWebTemplate(TSettings* ASettings);

    std::unique_ptr<TSimpleWebTemplate> Simple;
    std::unique_ptr<THardTemplate> Hard;
    bool UseSimple = true;
    std::string SiteName;
    TSettings* Settings;

    void InitSimple();
    void InitHard();

    void LoadFrom(const TIniFile& Ini, const std::string& Section) override;
    void SaveTo(TIniFile& Ini, const std::string& Section) const override;
    // The page's HTML before the counter variables are expanded.
    std::string GenerateString() const override;
};

} // namespace selvaro
