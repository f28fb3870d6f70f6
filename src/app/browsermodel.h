#pragma once
// What the application delegate needs of a browser window's model: open a
// folder in a new tab, say whether a sheet is open, and run a shortcut
// command. The window model of each browser window provides it.
//
// Thread: main thread.

#include <QObject>
#include <QUrl>

namespace tarnwick::app {

class BrowserModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Opens the folder in a new tab, selected when activate is true.
    virtual void newTab(const QUrl& folder, bool activate) = 0;
    // Shows the folder in the window's lone, untouched start tab instead of
    // a new tab; false when the window shows anything else.
    virtual bool openInStartTab(const QUrl& folder)
    {
        (void)folder;
        return false;
    }
    // The settings sheet or a tool sheet is open: keys go to it.
    virtual bool showsSheet() const { return false; }
    // The sheet is the settings page alone, no tool or other sheet over it.
    virtual bool showsSettingsOnly() const { return false; }
    virtual void executeShortcut(const QString& command) = 0;
    // The folder the window shows now (its active pane).
    virtual QUrl currentFolder() const = 0;
};

} // namespace tarnwick::app
