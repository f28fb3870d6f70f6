#pragma once
// A window model of the program over the stores of the XDG folders in force
// (point them away from the user's with keepStateIn first), with real panes
// and no mounted volumes: what the benchmarks of the window's tools open.

#include "model/window/mainpageviewmodel.h"
#include "model/pane/paneviewmodel.h"
#include "model/settings/settingsservice.h"
#include "model/trash/trashregistry.h"
#include "model/queue/undojournal.h"
#include "platform/appfolders.h"
#include "platform/userdefaults.h"
#include "storage/storageservice.h"

namespace tarnwick::bench {

// The clipboard, in memory: the probes have no display.
class MemoryPasteboard : public model::Pasteboard {
public:
    int changeCount() const override { return m_count; }
    void writeUrls(const std::vector<QUrl>& urls, bool cut) override
    {
        m_urls = urls;
        m_cut = cut;
        ++m_count;
    }
    bool holdsCut() const override { return m_cut; }
    void writeText(const QString&) override
    {
        m_urls.clear();
        ++m_count;
    }
    std::vector<QUrl> fileUrls() const override { return m_urls; }

private:
    int m_count = 0;
    std::vector<QUrl> m_urls;
    bool m_cut = false;
};

struct BenchWindow {
    explicit BenchWindow(const QUrl& location, model::WindowServices services = {})
        : defaults(platform::UserDefaults::standard())
        , settings(defaults, model::StandardFolders::system())
        , journal(defaults)
        , registry(defaults)
        , window(location, environment(*this, std::move(services)))
    {
    }

    // The store the panes' settings read too: a second one over the same
    // file would load it twice and each would write over the other's values.
    platform::UserDefaults& defaults;
    model::SettingsService settings;
    model::UndoJournal journal;
    model::TrashRegistry registry;
    storage::StorageService storage;
    model::MainPageViewModel window;

private:
    static model::WindowEnvironment environment(BenchWindow& self, model::WindowServices services)
    {
        model::WindowEnvironment made;
        made.services = std::move(services);
        made.settings = &self.settings;
        made.journal = &self.journal;
        made.trash = &self.registry;
        made.storage = &self.storage;
        made.defaults = &self.defaults;
        made.makePane = [](const std::optional<QUrl>& location) {
            return std::make_shared<model::PaneViewModel>(location, model::PaneEnvironment::standard());
        };
        made.mountedVolumes = [] { return std::vector<QUrl>{}; };
        return made;
    }
};

} // namespace tarnwick::bench
