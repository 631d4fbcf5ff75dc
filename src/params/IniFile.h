// INI files as the settings use them: "[section]" headers and "key=value" lines, section
// and key names compared without regard to letter case, new keys kept in the order they
// were written. Values are UTF-8 text. Reading never fails on a bad value: the default
// is returned instead, as the settings expect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

class TIniFile {
public:
    // An empty INI bound to no file.
    TIniFile();
    // Loads FileName when it exists (a missing file reads as empty). An existing file that
    // cannot be read raises ESettingsError.
    explicit TIniFile(const std::string& FileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;
    TIniFile(TIniFile&&) noexcept;
    TIniFile& operator=(TIniFile&&) noexcept;

    // Replaces the content by the parsed text. A NUL byte (a crash or a faulty disk can leave
    // runs of them) ends the line it stands in, so that every whole line around it still
    // loads; the text is then reported as not loaded whole (Damage).
    void LoadFromString(const std::string& Text);
    // Why the last text did not load whole ("3 NUL bytes from byte 120"); empty when it did.
    const std::string& Damage() const { return FDamage; }
    std::string SaveToString() const;
    // Writes the content to the bound file atomically (temporary file, flush, rename).
    void UpdateFile() const;
    const std::string& FileName() const { return FFileName; }

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Key) const;
    std::vector<std::string> Sections() const;

    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    // Decimal or "$"/"0x" hexadecimal within 32 bits; anything else gives Default.
    int32_t ReadInteger(const std::string& Section, const std::string& Key, int32_t Default) const;
    // An integer value, non-zero meaning true; a non-number gives Default.
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
    // A float with "." or "," as the decimal point; anything else gives Default.
    double ReadFloat(const std::string& Section, const std::string& Key, double Default) const;

    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Key, int64_t Value);
    void WriteBool(const std::string& Section, const std::string& Key, bool Value);  // "1"/"0"
    // The general float form with the locale's decimal separator (NumberText.h).
    void WriteFloat(const std::string& Section, const std::string& Key, double Value);
    void EraseSection(const std::string& Section);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    std::string FFileName;
    std::string FDamage;
};

} // namespace selvaro
