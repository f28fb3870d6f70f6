/*
 * Holds at most one waiting action beside a single-shot timer: schedule replaces the action and
 * restarts the timer, and the timeout runs it. The enabled callback is asked on each schedule, so
 * a changed setting counts from the next pointer move.
 */
#include "views/files/hoverselection.h"

#include "model/settings/settingsservice.h"

namespace tarnwick::views {

HoverSelection::HoverSelection(model::SettingsService& settings, QObject* parent)
    : HoverSelection([&settings] { return settings.preferences().selectOnHover; }, parent)
{
}

HoverSelection::HoverSelection(std::function<bool()> enabled, QObject* parent)
    : QObject(parent)
    , m_enabled(std::move(enabled))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::chrono::milliseconds(400));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Moved out and cleared before it runs, so an action that schedules another does not have
        // the new one wiped afterwards.
        auto action = std::move(m_action);
        m_action = nullptr;
        if (action)
            action();
    });
}

void HoverSelection::schedule(std::function<void()> action, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    cancel();
    if (!m_enabled())
        return;
    // Caps Lock and the keypad flag do not count.
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (buttons != Qt::NoButton || (modifiers & held))
        return;
    m_action = std::move(action);
    m_timer.start();
}

void HoverSelection::cancel()
{
    m_timer.stop();
    m_action = nullptr;
}

} // namespace tarnwick::views
