/*
 * Loads, saves and runs the text templates: texts kept in the settings, texts written to an output
 * file, and templates read from a folder. TTemplateList turns each subfolder with a titled
 * info.ini into a TTemplateInfo that it owns. THardTemplate holds only a plain pointer to such an
 * info and registers itself with the list, so that a reload can bind it again by name. The list
 * therefore has to be filled before a THardTemplate loads its settings, and has to outlive it.
 */
#include "params/Templates.h"

#include "params/IniFile.h"
#include "params/ParamsErrors.h"
#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uLocalize.h"
#include "params/uParams.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace selvaro {

std::string DefaultTemplateText() { return GetText(186); }

namespace {
// More parameter sections than any template has; a larger count in info.ini is cut here.
constexpr int32_t kMaxTemplateParams = 1000;
// Marks a missing key when an explicitly empty value must be told apart.
const std::string kMissing = "\x02";

// A text of a template's info.ini in the UI language: "Key.en" for English, when the
// template has it, else "Key" (the template's own language, Russian for ours).
std::string LocalizedValue(const TIniFile& Ini, const std::string& Section, const std::string& Key) {
    if (UiLanguage() != TUiLanguage::Russian) {
        // A present but empty "Caption.en" is returned as it is; only an absent one falls through
        // to "Caption".
        const std::string v = Ini.ReadString(Section, Key + "." + UiLanguageCode(UiLanguage()), kMissing);
        if (v != kMissing) return v;
    }
    return Ini.ReadString(Section, Key, "");
}
} // namespace

// --- TActionObject -------------------------------------------------------------------

void TActionObject::LoadFrom(const TIniFile&, const std::string&) {
    // A class without its own version of an operation ends up in one of these bodies, so a wrong
    // call raises instead of silently doing nothing.
    throw EAbstractError("Abstract error: LoadFrom");
}
void TActionObject::SaveTo(TIniFile&, const std::string&) const {
    throw EAbstractError("Abstract error: SaveTo");
}
std::string TActionObject::GenerateString() const {
    throw EAbstractError("Abstract error: GenerateString");
}
void TActionObject::DoAction(const TSelvaro&) const {
    throw EAbstractError("Abstract error: DoAction");
}

// --- TSimpleTextTemplate / TTextFileTemplate -----------------------------------------

void TSimpleTextTemplate::LoadFrom(const TIniFile& Ini, const std::string& Section) {
    Text = Ini.ReadString(Section, "Template.Text", DefaultTemplateText());
}

void TSimpleTextTemplate::SaveTo(TIniFile& Ini, const std::string& Section) const {
    Ini.WriteString(Section, "Template.Text", Text);
}

void TTextFileTemplate::LoadFrom(const TIniFile& Ini, const std::string& Section) {
    TSimpleTextTemplate::LoadFrom(Ini, Section);
    FileName = Ini.ReadString(Section, "File.Output", "");
    AppendFile = Ini.ReadBool(Section, "File.Append", false);
    // The default is the escaped form, a backslash and an "n", because it passes through
    // UnescapeSeparator like a stored value; it comes out as one line feed.
    Separator = UnescapeSeparator(Ini.ReadString(Section, "File.Separator", "\\n"));
}

void TTextFileTemplate::SaveTo(TIniFile& Ini, const std::string& Section) const {
    TSimpleTextTemplate::SaveTo(Ini, Section);
    Ini.WriteString(Section, "File.Output", FileName);
    Ini.WriteBool(Section, "File.Append", AppendFile);
    // With edge spaces escaped, " | " is stored as "\s|\s", and LoadFrom turns it back.
    Ini.WriteString(Section, "File.Separator", EscapeSeparator(Separator, true));
}

// Makes control characters visible so that a separator fits on one INI line. A space belongs to an
// edge run when only spaces lie between it and the start or the end of the text; spaces between
// other characters stay plain, and a text of spaces alone is escaped whole.
std::string EscapeSeparator(const std::string& Text, bool EdgeSpaces) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        // A space of the leading or the trailing run.
        if (EdgeSpaces && c == ' ' &&
            (Text.find_last_not_of(' ', i) == std::string::npos || Text.find_first_not_of(' ', i) == std::string::npos)) {
            out += "\\s";
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Doubling the backslash keeps the form reversible: a typed backslash followed by "n"
        // would otherwise come back as a line feed.
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UnescapeSeparator(const std::string& Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (Text[i] != '\\' || i + 1 == Text.size()) {
            out += Text[i];
            continue;
        }
        switch (Text[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 's': out += ' '; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += Text[i];  // not an escape: kept as typed
        }
    }
    return out;
}

void TTextFileTemplate::DoAction(const TSelvaro& Stat) const {
    DoAction(Stat, Settings.CurrentStat);
}

void TTextFileTemplate::DoAction(const TSelvaro& Stat, TGameMode Current) const {
    // Without an output file there is nothing to do, and the text is not even formatted.
    if (FileName.empty()) return;
    const std::string text = Stat.FormatString(GenerateString(), Current);
    if (!AppendFile) {
        WriteFileAtomically(FileName, text);
        return;
    }
    // The separator goes between entries: not before the first one, and not twice after a
    // file that already ends with it (written by hand, or an entry ending with it).
    bool separate = false;
    if (!Separator.empty()) {
        // Opening at the end makes tellg() the file's size. A file that cannot be opened counts as
        // empty, so its first entry gets no separator.
        std::ifstream in(PathOf(FileName), std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        if (size > 0) {
            // Limiting the tail to the file's size avoids seeking before its start. A file holding
            // just "a" with the separator "\r\n" gives a tail of "a", which differs, so the
            // separator is added.
            const std::streamoff tail = std::min<std::streamoff>(size, static_cast<std::streamoff>(Separator.size()));
            std::string end(static_cast<size_t>(tail), '\0');
            in.seekg(size - tail);
            in.read(end.data(), tail);
            separate = end != Separator;
        }
    }
    AppendToFile(FileName, separate ? Separator + text : text);
}

// --- TTemplateInfo -------------------------------------------------------------------

void TTemplateInfo::Load(const TIniFile& Ini) {
    // Cleared first, so a template whose text cannot be loaded ends up empty and does not keep the
    // text of an earlier load.
    TemplateValue.clear();
    const std::string file = Ini.ReadString("main", "TemplateFile", "");
    TemplateFile = file;
    LiveUpdate = Ini.ReadBool("main", "LiveUpdate", false);
    if (!file.empty()) {
        // The template text must lie inside the template's own folder.
        const fs::path folder = PathOf(FolderPath.empty() ? Directory : FolderPath);
        // An absolute name replaces the folder in this join, and normalising folds inner steps:
        // "sub/../t.txt" becomes "t.txt" in the folder.
        const fs::path full = (folder / PathOf(file)).lexically_normal();
        const auto rel = full.lexically_relative(folder.lexically_normal());
        // A path leading out of the folder starts with ".." once made relative: "../t.txt" is
        // refused. An empty result means that no relative path exists, as between two Windows
        // drives.
        const bool inside = !rel.empty() && *rel.begin() != "..";
        std::error_code ec;
        if (inside && fs::is_regular_file(full, ec)) {
            if (auto bytes = ReadWholeFile(PathText(full))) {
                std::vector<std::string> lines;
                const std::string text = DecodeTextFile(*bytes);
                size_t start = 0, i = 0;
                // "\r\n", a lone "\r" and a lone "\n" each end one line; the extra step over the
                // "\n" of a pair keeps it from adding an empty line.
                while (i < text.size()) {
                    if (text[i] == '\r' || text[i] == '\n') {
                        lines.emplace_back(text, start, i - start);
                        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                        start = ++i;
                    } else {
                        ++i;
                    }
                }
                // Takes a last line without a line break; a text ending in one adds nothing here.
                if (start < text.size()) lines.emplace_back(text, start, std::string::npos);
                // Gives every line the same ending, the last one included: "a\nb" becomes
                // "a\r\nb\r\n".
                for (const auto& l : lines) TemplateValue += l + "\r\n";
            }
        }
    }
    Version = Ini.ReadInteger("main", "Version", 0);
    // A negative count passes the limit but makes the loop below run zero times.
    const int32_t n = std::min(Ini.ReadInteger("main", "TemplateParamCount", 0), kMaxTemplateParams);
    Params.clear();
    // Sections are numbered from 1: "Param1", "Param2". A section missing within the count still
    // adds an entry, with empty texts, so positions keep matching the numbers.
    for (int32_t i = 1; i <= n; ++i) {
        const std::string s = "Param" + std::to_string(i);
        TTemplateParam p;
        p.Caption = LocalizedValue(Ini, s, "Caption");
        p.Name = Ini.ReadString(s, "Name", "");
        p.DefaultValue = LocalizedValue(Ini, s, "DefaultValue");
        p.DefaultSwap = Ini.ReadString(s, "Swap", "");
        Params.push_back(std::move(p));
    }
}

std::string TTemplateInfo::GenerateString(const std::map<std::string, std::string>& ParamValues) const {
    std::string text = TemplateValue;
    // The keys already carry their braces. They are replaced one after another in sorted order,
    // each over the whole text so far, so a value put in for "{A}" that contains "{B}" has that
    // part replaced too.
    for (const auto& [key, value] : ParamValues) text = ReplaceAllIgnoreCase(text, key, value);
    return text;
}

// --- TTemplateList -------------------------------------------------------------------

int TTemplateList::FindIndex(const std::string& UniqueName) const {
    // The comparison is exact while Reload stores the names in lower case, so a caller has to pass
    // a lower-case name.
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->UniqueName == UniqueName) return i;
    return -1;
}

void TTemplateList::Reload(const std::string& Folder) {
    // Holds back the notification until EndUpdate, so subscribers hear of the reload once, after
    // the page templates are bound again.
    BeginUpdate();
    // Remember what every live page template is bound to before the infos are freed.
    std::vector<std::pair<THardTemplate*, std::string>> bound;
    for (THardTemplate* h : FBinders)
        if (h->FInfo) bound.emplace_back(h, h->FInfo->UniqueName);
    // Cleared before the infos are freed, so no page template is left pointing at a deleted one.
    // The names were copied above for the same reason.
    for (THardTemplate* h : FBinders) h->FInfo = nullptr;
    Clear();

    std::vector<fs::path> folders;
    std::error_code ec;
    // A folder that is missing or fails midway ends the loop without an exception. Entries use
    // their own error code, so one that cannot be examined does not stop the scan.
    for (fs::directory_iterator it(PathOf(Folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_directory(ec2)) folders.push_back(it->path());
    }
    // The directory iterator gives no fixed order; sorting keeps the indexes the same from one
    // reload to the next.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        const fs::path infoPath = folder / "info.ini";
        std::error_code ec2;
        if (!fs::is_regular_file(infoPath, ec2)) continue;
        try {
            TIniFile ini(PathText(infoPath));
            const std::string title = ini.ReadString("main", "title", "");
            // The plain "title" key is what makes a folder a template, even when a title in the UI
            // language exists.
            if (title.empty()) continue;
            auto info = std::make_unique<TTemplateInfo>();
            info->Name = LocalizedValue(ini, "main", "title");
            info->InfoFile = PathText(infoPath);
            // Keeps the real letter case for opening files, which the lower-case Directory cannot
            // do on a case-sensitive file system. It must be set before Load, which looks for the
            // template text there.
            info->FolderPath = PathText(folder);
            info->Directory = LowerCase(PathText(folder));
            info->UniqueName = LowerCase(PathText(folder.filename()));
            info->Load(ini);
            // Added only after Load has finished, so an exception frees the half-filled info and
            // the list never holds it.
            Add(std::move(info));
        } catch (const std::exception&) {
            // An unreadable template folder is left out; the others still load.
        }
    }

    for (auto& [h, name] : bound) {
        const int i = FindIndex(name);
        // Assigned directly because SetInfo would reset the parameter values to their defaults. A
        // template whose folder has vanished stays unbound and then generates an empty text.
        h->FInfo = i >= 0 ? Item(i) : nullptr;
    }
    EndUpdate();
}

// --- THardTemplate -------------------------------------------------------------------

THardTemplate::THardTemplate(TSettings* ASettings) : Settings(ASettings) {
    // Joining the binders lets Reload reach this object; a template made without settings has no
    // list and stays out.
    if (auto* l = List()) l->FBinders.insert(this);
}

THardTemplate::~THardTemplate() {
    // Without this, Reload would write through a pointer to a destroyed object. It reads the
    // settings once more, so they must still exist here.
    if (auto* l = List()) l->FBinders.erase(this);
}

TTemplateList* THardTemplate::List() const { return Settings ? &Settings->TemplateList : nullptr; }

void THardTemplate::SetInfo(TTemplateInfo* Value) {
    // Choosing the same template again returns here and so keeps the values already entered.
    if (Value == FInfo) return;
    FInfo = Value;
    if (!FInfo) return;
    FParamValues.clear();
    // The keys take the form used in the template text: a parameter named "Deck" is stored as
    // "{Deck}".
    for (const auto& p : FInfo->Params) FParamValues["{" + p.Name + "}"] = p.DefaultValue;
}

void THardTemplate::LoadFrom(const TIniFile& Ini, const std::string& Section) {
    const std::string name = Ini.ReadString(Section, "Template.Name", "");
    TTemplateList* list = List();
    const int index = list ? list->FindIndex(name) : -1;
    // An unknown name, or a template without a list, ends up unbound with no values.
    if (index < 0) {
        FInfo = nullptr;
        FParamValues.clear();
        return;
    }
    SetInfo(list->Item(index));
    // SetInfo has filled in defaults, or returned early with old values when the same info was
    // bound; clearing makes both cases start alike.
    FParamValues.clear();
    for (const auto& p : FInfo->Params) {
        std::string v = Ini.ReadString(Section + ".Params", p.Name, kMissing);
        // A value saved as empty stays empty; only a key that is absent takes the default.
        if (v == kMissing) v = p.DefaultValue;
        FParamValues["{" + p.Name + "}"] = v;
    }
}

void THardTemplate::SaveTo(TIniFile& Ini, const std::string& Section) const {
    // An unbound template writes nothing, so keys already in the section stay as they are.
    if (!FInfo) return;
    Ini.WriteString(Section, "Template.Name", FInfo->UniqueName);
    for (const auto& p : FInfo->Params) {
        auto it = FParamValues.find("{" + p.Name + "}");
        // Only parameters the template still declares are written; a value left from before a
        // reload whose parameter is gone is skipped.
        if (it != FParamValues.end()) Ini.WriteString(Section + ".Params", p.Name, it->second);
    }
}

std::string THardTemplate::GenerateString() const {
    return FInfo ? FInfo->GenerateString(FParamValues) : std::string();
}

} // namespace selvaro
