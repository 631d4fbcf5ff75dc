// Actions that produce text: the abstract action, the plain text template, the text-file
// action, and page templates (folders with an info.ini, their parameters, and the object
// that binds one template to parameter values).
#pragma once

#include "params/Counters.h"
#include "params/ObservableList.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace selvaro {

class TIniFile;
class TSettings;

// The default text of a new text action or page, in the UI language
// ("Победы {ALLWIN} : Поражения {ALLLOSE}").
std::string DefaultTemplateText();

// The abstract action. A subclass overrides what it supports; calling an operation it
// does not override raises EAbstractError.
class TActionObject {
public:
    virtual ~TActionObject() = default;
    virtual void LoadFrom(const TIniFile& Ini, const std::string& Section);
    virtual void SaveTo(TIniFile& Ini, const std::string& Section) const;
    // The action's text before the counter variables are expanded.
    virtual std::string GenerateString() const;
    virtual void DoAction(const TSelvaro& Stat) const;
};

class TSimpleTextTemplate : public TActionObject {
public:
    std::string Text = DefaultTemplateText();

    void LoadFrom(const TIniFile& Ini, const std::string& Section) override;   // "Template.Text"
    void SaveTo(TIniFile& Ini, const std::string& Section) const override;
    std::string GenerateString() const override { return Text; }
};

// Writes the expanded text to a file, UTF-8 without byte-order mark. Overwriting replaces
// the file atomically, so a reader never sees it half written; appending adds the text at
// the end, after Separator unless the file is empty or already ends with it.
class TTextFileTemplate : public TSimpleTextTemplate {
public:
    std::string FileName;
    bool AppendFile = false;
    std::string Separator = "\n";  // between appended entries; may be empty

    // + "File.Output", "File.Append", "File.Separator" (escaped, see EscapeSeparator; a missing
    // key is the newline)
    void LoadFrom(const TIniFile& Ini, const std::string& Section) override;
    void SaveTo(TIniFile& Ini, const std::string& Section) const override;
    // Expands with Stat.FormatString (the current mode from Settings).
    void DoAction(const TSelvaro& Stat) const override;
    // The same with an explicit current mode.
    void DoAction(const TSelvaro& Stat, TGameMode Current) const;
};

// An append separator as typed and stored, where it cannot hold line breaks: newline, carriage
// return, tab and the backslash itself written as \n, \r, \t and \\. In an INI value, whose
// ends lose their spaces, leading and trailing spaces are written as \s (EdgeSpaces).
std::string EscapeSeparator(const std::string& Text, bool EdgeSpaces = false);
std::string UnescapeSeparator(const std::string& Text);

struct TTemplateParam {
    std::string Caption;       // label shown to the user
    std::string Name;          // placeholder "{" + Name + "}"
    std::string DefaultValue;
    std::string DefaultSwap;   // Name of a parameter to exchange values with; may be empty
};

// One page template found on disk.
class TTemplateInfo {
public:
    std::string Name;           // display title
    std::string InfoFile;       // full path of info.ini
    std::string Directory;      // the folder's full path, lower-cased
    std::string TemplateValue;  // the template text
    std::string UniqueName;     // the folder's own name, lower-cased
    int32_t Version = 0;
    std::vector<TTemplateParam> Params;

    // Reads the template text and the parameters from the template's info.ini. The
    // template file is looked up in the folder as found on disk (FolderPath); Directory
    // keeps the lower-cased form.
    void Load(const TIniFile& Ini);
    // Replaces every key of ParamValues (ignoring letter case) by its value.
    std::string GenerateString(const std::map<std::string, std::string>& ParamValues) const;

    std::string FolderPath;     // the folder's path as found on disk
    std::string TemplateFile;   // the template text's file name, relative to the folder
    // The page keeps itself current (it follows the server's event stream), so the server
    // does not tell the browser to reload it ("LiveUpdate=1" in info.ini).
    bool LiveUpdate = false;
};

class THardTemplate;

// The page templates found in the settings folder.
class TTemplateList : public TObservableObjectList<TTemplateInfo> {
public:
    // Index of the first template whose UniqueName equals the argument exactly, else -1.
    int FindIndex(const std::string& UniqueName) const;
    // Rebuilds the list from the sub-folders of Folder and re-binds every live page
    // template to the new info of the same UniqueName (keeping its values), or unbinds it.
    void Reload(const std::string& Folder);

private:
    friend class THardTemplate;
    std::set<THardTemplate*> FBinders;
};

// A page template bound to parameter values.
class THardTemplate : public TActionObject {
public:
    explicit THardTemplate(TSettings* ASettings);
    ~THardTemplate() override;
    THardTemplate(const THardTemplate&) = delete;
    THardTemplate& operator=(const THardTemplate&) = delete;

    TTemplateInfo* Info() const { return FInfo; }
    // Binds a template; binding another one fills every placeholder with its default.
    void SetInfo(TTemplateInfo* Value);
    const std::map<std::string, std::string>& ParamValues() const { return FParamValues; }
    std::map<std::string, std::string>& ParamValues() { return FParamValues; }

    void LoadFrom(const TIniFile& Ini, const std::string& Section) override;
    void SaveTo(TIniFile& Ini, const std::string& Section) const override;
    std::string GenerateString() const override;

    TSettings* Settings;

private:
    friend class TTemplateList;
    TTemplateList* List() const;
    std::map<std::string, std::string> FParamValues;
    TTemplateInfo* FInfo = nullptr;
};

} // namespace selvaro
