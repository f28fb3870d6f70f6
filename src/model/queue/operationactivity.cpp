/*
 * Creates one counter on first use and never deletes it; each change is announced by signal, and
 * lowering at 0 is ignored.
 */
#include "model/queue/operationactivity.h"

namespace tarnwick::model {

OperationActivity& OperationActivity::shared()
{
    static OperationActivity* activity = new OperationActivity;
    return *activity;
}

void OperationActivity::raise()
{
    ++m_count;
    emit countChanged(m_count);
}

void OperationActivity::lower()
{
    if (m_count == 0)
        return;
    --m_count;
    emit countChanged(m_count);
}

} // namespace tarnwick::model
