#pragma once
// The back and forward list of one pane. An empty entry stands for the home
// page (a pane that shows no folder). Never empty; the index always points
// at an entry. Not stored: a restored pane starts a new history.
// Plain value; no limit on the number of entries.

#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick::shared {

class NavigationHistory {
public:
    explicit NavigationHistory(std::optional<QUrl> initial = std::nullopt);

    const std::vector<std::optional<QUrl>>& locations() const { return m_locations; }
    int index() const { return m_index; }
    const std::optional<QUrl>& current() const { return m_locations[size_t(m_index)]; }
    bool canGoBack() const { return m_index > 0; }
    bool canGoForward() const { return size_t(m_index) + 1 < m_locations.size(); }

    // Makes location current: nothing when it is current already, else the
    // forward part is dropped and location appended.
    void visit(const std::optional<QUrl>& location);
    // Appends location even when it is current: the entry of an archive or
    // server location names the folder it was opened over, and the next
    // entry may be that same folder.
    void push(const std::optional<QUrl>& location);
    // Move the index only; nothing at either end.
    void back();
    void forward();

    friend bool operator==(const NavigationHistory&, const NavigationHistory&) = default;

private:
    std::vector<std::optional<QUrl>> m_locations;
    int m_index = 0;
};

} // namespace tarnwick::shared
