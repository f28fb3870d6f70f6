#pragma once
// Select-on-hover of an item view: the action that selects the item under
// the pointer runs once the pointer has rested for the delay (0.4 s), when
// the user turned on select-on-hover and no mouse button or modifier key
// is down. Every move restarts the delay; leaving the view cancels.
//
// Thread: main thread. Each item view owns its own.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tarnwick::model {
class SettingsService;
}

namespace tarnwick::views {

class HoverSelection : public QObject {
public:
    explicit HoverSelection(model::SettingsService& settings, QObject* parent = nullptr);
    // `enabled` says whether the user turned select-on-hover on.
    explicit HoverSelection(std::function<bool()> enabled, QObject* parent = nullptr);

    // Cancels the waiting action, then schedules this one when allowed.
    void schedule(std::function<void()> action, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void cancel();
    bool pending() const { return m_timer.isActive(); }
    void setDelay(std::chrono::milliseconds delay) { m_timer.setInterval(delay); }

private:
    std::function<bool()> m_enabled;
    QTimer m_timer;
    std::function<void()> m_action;
};

} // namespace tarnwick::views
