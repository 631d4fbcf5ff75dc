/*
 * Gives a settings folder without templates or events something to show. PrepareFirstRun runs the
 * pack step first, because the page event can only be bound to a template already in the reloaded
 * list. Each step tests its own condition and leaves existing templates or events alone.
 */
#include "app/FirstRun.h"

namespace selvaro {

TUpdater UpdaterFromSettings(const TSettings& ASettings, const std::string& CurrentVersion) {
    std::lock_guard<std::recursive_mutex> g(ASettings.Lock);
    return TUpdater(ASettings.UpdateServer, ASettings.UpdateFallback, ASettings.UpdatePublicKey, CurrentVersion);
}

TFirstRunResult InstallTemplatesIfMissing(TSettings& ASettings, TProgressState& Progress,
                                          const std::string& InstalledPack) {
    TFirstRunResult r;
    {
        // Held for the check alone, so this function does not keep the settings locked while the
        // pack is fetched and unpacked.
        std::lock_guard<std::recursive_mutex> g(ASettings.Lock);
        if (ASettings.TemplateList.Count() > 0) return r;
    }
    const TTemplatePackResult pack =
        InstallTemplatePack(UpdaterFromSettings(ASettings), SettingsPath, InstalledPack, Progress);
    r.PackInstalled = pack.Installed;
    r.PackSource = pack.Source;
    r.Error = pack.Error;
    r.PackRefused = pack.Refused;
    if (pack.Installed) ASettings.ReloadTemplateList();
    return r;
}

bool CreateDefaultPageEvent(TSettings& ASettings, std::string* Name) {
    std::lock_guard<std::recursive_mutex> g(ASettings.Lock);
    // The lock covers both the check and the adding, so two callers honouring it cannot both add a
    // first event.
    if (ASettings.Events.Count() > 0 || ASettings.TemplateList.Count() == 0) return false;
    int index = ASettings.TemplateList.FindIndex(DefaultTemplateName);
    if (index < 0) index = 0;
    TTemplateInfo* info = ASettings.TemplateList.Item(index);
    auto e = std::make_unique<TEventObject>(info->Name);
    e->EventType = etSite;
    e->IsActive = true;
    auto page = std::make_unique<TWebTemplate>(&ASettings);
    page->UseSimple = false;
    page->SiteName = "/";
    page->Simple.reset();
    page->InitHard();
    page->Hard->SetInfo(info);
    e->Action = std::move(page);
    // Copied before e is moved into the list, after which it is null.
    if (Name) *Name = e->Name;
    ASettings.Events.BeginUpdate();
    ASettings.Events.Add(std::move(e));
    ASettings.Events.EndUpdate();
    ASettings.UseWebServer = true;
    return true;
}

TFirstRunResult PrepareFirstRun(TSettings& ASettings, TProgressState& Progress, const std::string& InstalledPack) {
    TFirstRunResult r = InstallTemplatesIfMissing(ASettings, Progress, InstalledPack);
    r.EventCreated = CreateDefaultPageEvent(ASettings, &r.EventName);
    return r;
}

} // namespace selvaro
