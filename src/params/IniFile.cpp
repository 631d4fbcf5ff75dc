/*
 * Wraps the SimpleIni parser as a settings store that lives in memory. Text comes in through the
 * constructor or LoadFromString, the typed readers and writers convert to and from the stored
 * strings, and changes reach the disk only when UpdateFile is called. Failures of loading and
 * storing are thrown as exceptions, while a missing or unreadable number quietly gives the
 * caller's default.
 */
#include "params/IniFile.h"

#include "params/NumberText.h"
#include "params/ParamsErrors.h"
#include "params/PlatformPaths.h"

#include <filesystem>
#include <list>

// Strings are UTF-8 throughout; the library's wide-character conversion is not used.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // the library is used header-only
#include <SimpleIni.h>

namespace selvaro {

struct TIniFile::Impl {
    // With MultiKey off a key has one value per section, and a repeated key in the text keeps the
    // last one.
    CSimpleIniA Ini{/*IsUtf8*/ true, /*MultiKey*/ false, /*MultiLine*/ false};
    Impl() { Ini.SetSpaces(false); }  // "key=value", as the settings have always been written
};

TIniFile::TIniFile() : FImpl(std::make_unique<Impl>()) {}

// A file that does not exist gives an empty store that keeps the name, so UpdateFile can create
// it. One that exists but cannot be read throws instead of passing for empty, which a later
// UpdateFile would write over it.
TIniFile::TIniFile(const std::string& FileName) : FImpl(std::make_unique<Impl>()), FFileName(FileName) {
    std::error_code ec;
    const auto path = PathOf(FileName);
    if (!std::filesystem::exists(path, ec)) return;
    if (!std::filesystem::is_regular_file(path, ec)) throw ESettingsError("Not a file: " + FileName);
    auto data = ReadWholeFile(FileName);
    if (!data) throw ESettingsError("Cannot read file " + FileName);
    LoadFromString(*data);
}

// Defaulted here, where Impl is a complete type and can be deleted. A moved-from object has no
// Impl left and may only be assigned to or destroyed.
TIniFile::~TIniFile() = default;
TIniFile::TIniFile(TIniFile&&) noexcept = default;
TIniFile& TIniFile::operator=(TIniFile&&) noexcept = default;

// Replaces the whole content, including the damage note of an earlier load.
void TIniFile::LoadFromString(const std::string& Text) {
    FImpl->Ini.Reset();
    FDamage.clear();
    // A byte-order mark is skipped by the parser. The parser would stop at a NUL byte: each is
    // read as a line break instead.
    std::string text = Text;
    if (const size_t first = text.find('\0'); first != std::string::npos) {
        size_t count = 0;
        for (char& c : text)
            if (c == '\0') {
                c = '\n';
                ++count;
            }
        // For "a=1" followed by two NUL bytes and "b=2" this notes "2 NUL bytes from byte 3", and
        // both keys are still read.
        FDamage = std::to_string(count) + (count == 1 ? " NUL byte" : " NUL bytes") + " from byte " + std::to_string(first);
    }
    if (FImpl->Ini.LoadData(text.data(), text.size()) < 0)
        throw ESettingsError("Malformed INI text");
}

std::string TIniFile::SaveToString() const {
    std::string out;
    FImpl->Ini.Save(out, /*AddSignature*/ false);
    // One blank line between sections.
    for (size_t p; (p = out.find("\n\n\n")) != std::string::npos;) out.erase(p, 1);
    return out;
}

void TIniFile::UpdateFile() const {
    // An object built without a file name can be read and changed, but not written this way.
    if (FFileName.empty()) throw EFileWriteError("INI file has no name");
    WriteFileAtomically(FFileName, SaveToString());
}

bool TIniFile::SectionExists(const std::string& Section) const {
    // The library answers -1 for an unknown section and 0 for one without keys, so an empty
    // section exists.
    return FImpl->Ini.GetSectionSize(Section.c_str()) >= 0;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
    return FImpl->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr) != nullptr;
}

std::vector<std::string> TIniFile::Sections() const {
    CSimpleIniA::TNamesDepend names;
    FImpl->Ini.GetAllSections(names);
    // The library hands the names out in its own sorted order; this restores the order of the
    // text.
    names.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const auto& n : names) out.emplace_back(n.pItem);
    return out;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
    const char* v = FImpl->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
    // Default is for an absent key only; a key with an empty value returns the empty string.
    return v ? std::string(v) : Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key,
                              int32_t Default) const {
    const char* v = FImpl->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
    if (!v) return Default;
    return StrToInt(v).value_or(Default);
}

// Stored as a number: 0 is false, other integers are true, and text that is not an integer gives
// Default.
bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& Section, const std::string& Key, double Default) const {
    const char* v = FImpl->Ini.GetValue(Section.c_str(), Key.c_str(), nullptr);
    if (!v) return Default;
    return StrToFloat(v).value_or(Default);
}

// The other writers go through here, so the line break rule and the error check hold for them too.
// A "\r\n" becomes two spaces.
void TIniFile::WriteString(const std::string& Section, const std::string& Key,
                           const std::string& Value) {
    // A value is one line: line breaks would split it into a second key.
    std::string v = Value;
    for (auto& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    if (FImpl->Ini.SetValue(Section.c_str(), Key.c_str(), v.c_str()) < 0)
        throw EFileWriteError("Cannot store INI value " + Section + "/" + Key);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int64_t Value) {
    WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
    WriteString(Section, Key, Value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& Section, const std::string& Key, double Value) {
    WriteString(Section, Key, FloatToStr(Value));
}

void TIniFile::EraseSection(const std::string& Section) {
    // A null key tells the library to delete the section with all its keys; an unknown section is
    // no error.
    FImpl->Ini.Delete(Section.c_str(), nullptr);
}

} // namespace selvaro
