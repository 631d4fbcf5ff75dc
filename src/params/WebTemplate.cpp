/*
 * Builds the HTML of a web page and keeps its settings in an INI section. TWebTemplate holds a
 * simple page or a template page, and UseSimple decides which of the two is loaded, saved and
 * rendered. Loading drops the object of the other kind. The simple page stores its font as
 * separate fields plus a CSS string derived from them, so UpdateFont has to run after a field
 * changes and before GenerateString puts that string into the page.
 */
#include "params/WebTemplate.h"

#include "params/IniFile.h"
#include "params/NumberText.h"
#include "params/ParamsErrors.h"
#include "params/TextUtils.h"

#include <cstdio>

namespace selvaro {
namespace {

struct StyleName {
    TFontStyle Style;
    const char* Name;
};
// The order of this table is the order of the names in the saved text; reading matches the names
// with exact case.
constexpr StyleName kStyles[] = {
    {fsBold, "fsBold"}, {fsItalic, "fsItalic"}, {fsUnderline, "fsUnderline"}, {fsStrikeOut, "fsStrikeOut"}};

} // namespace

std::string FontStylesToString(TFontStyles Styles) {
    std::string out;
    for (const auto& s : kStyles)
        if (Styles & s.Style) {
            if (!out.empty()) out += ',';
            out += s.Name;
        }
    return out;
}

TFontStyles FontStylesFromString(const std::string& Text) {
    TFontStyles styles = 0;
    for (const auto& item : SplitString(Text, ',')) {
        const std::string name = Trim(item);
        for (const auto& s : kStyles)
            if (name == s.Name) styles |= s.Style;
    }
    return styles;
}

void TSimpleWebTemplate::LoadFrom(const TIniFile& Ini, const std::string& Section) {
    TSimpleTextTemplate::LoadFrom(Ini, Section);
    const std::string color = Ini.ReadString(Section, "Font.Color", "0");
    auto c = HexToUInt(color);
    // Raised before any of the font fields is changed.
    if (!c) throw ESettingsError("'" + color + "' is not a valid integer value");
    FontColor = *c;
    FontName = Ini.ReadString(Section, "Font.Name", "Tahoma");
    FontSize = Ini.ReadInteger(Section, "Font.Height", 20);
    FontStyle = FontStylesFromString(Ini.ReadString(Section, "Font.Style", ""));
    UpdateFont();
}

void TSimpleWebTemplate::SaveTo(TIniFile& Ini, const std::string& Section) const {
    TSimpleTextTemplate::SaveTo(Ini, Section);
    char buf[16];
    // Hexadecimal, because LoadFrom parses it that way: 255 is stored as "ff".
    std::snprintf(buf, sizeof buf, "%x", FontColor);
    Ini.WriteString(Section, "Font.Color", buf);
    Ini.WriteString(Section, "Font.Name", FontName);
    Ini.WriteInteger(Section, "Font.Height", FontSize);
    Ini.WriteString(Section, "Font.Style", FontStylesToString(FontStyle));
}

void TSimpleWebTemplate::UpdateFont() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d", FontSize);
    char color[16];
    // The lowest byte is red and CSS wants red first, so the bytes are written from low to high:
    // 0x0080FF becomes "#ff8000".
    std::snprintf(color, sizeof color, "%.2x%.2x%.2x", FontColor & 0xFF, (FontColor >> 8) & 0xFF,
                  (FontColor >> 16) & 0xFF);
    HTMLFont = "font-size: " + std::string(buf) + "px; font-family: '" + FontName + "'; color: #" +
               color + ";";
    if (FontStyle & fsUnderline) HTMLFont += " text-decoration: underline;";
    HTMLFont += (FontStyle & fsBold) ? " font-weight: bold;" : " font-weight: normal;";
    if (FontStyle & fsItalic) HTMLFont += " font-style: italic;";
}

// UseSimple starts as true, so the matching object is created here; the template page waits for
// InitHard.
TWebTemplate::TWebTemplate(TSettings* ASettings) : Settings(ASettings) { InitSimple(); }

void TWebTemplate::InitSimple() {
    if (!Simple) Simple = std::make_unique<TSimpleWebTemplate>();
}

// Creates the object just when there is none, so a repeated call keeps the bound template and its
// parameter values.
void TWebTemplate::InitHard() {
    if (!Hard) Hard = std::make_unique<THardTemplate>(Settings);
}

void TWebTemplate::LoadFrom(const TIniFile& Ini, const std::string& Section) {
    UseSimple = Ini.ReadBool(Section, "Web.IsSimple", true);
    SiteName = Ini.ReadString(Section, "Web.name", "/");
    if (UseSimple) {
        Hard.reset();
        InitSimple();
        Simple->LoadFrom(Ini, Section);
    } else {
        Simple.reset();
        InitHard();
        Hard->LoadFrom(Ini, Section);
    }
}

void TWebTemplate::SaveTo(TIniFile& Ini, const std::string& Section) const {
    Ini.WriteBool(Section, "Web.IsSimple", UseSimple);
    Ini.WriteString(Section, "Web.name", SiteName);
    // Writes the settings of the active kind alone; if its object does not exist, the section gets
    // the two common keys and nothing more.
    if (UseSimple) {
        if (Simple) Simple->SaveTo(Ini, Section);
    } else if (Hard) {
        Hard->SaveTo(Ini, Section);
    }
}

std::string TWebTemplate::GenerateString() const {
    // Without the object for the active kind the page is an empty string.
    if (UseSimple) {
        if (!Simple) return {};
        return "<!DOCTYPE html><html><body style=\"margin:0;padding:0;\"><pre style=\"" +
               Simple->HTMLFont + "\">" + Simple->Text + "</pre></body></html>";
    }
    return Hard ? Hard->GenerateString() : std::string();
}

} // namespace selvaro
