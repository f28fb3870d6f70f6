#pragma once
// The number of file operations running in all windows of the process. The
// operation queues raise it when a job starts and lower it when the job has
// ended; the quit guard refuses to quit while it is above 0.
//
// Main thread only.

#include <QObject>

namespace tarnwick::model {

class OperationActivity : public QObject {
    Q_OBJECT
public:
    static OperationActivity& shared();

    int count() const { return m_count; }
    void raise();
    void lower();

signals:
    void countChanged(int count);

private:
    int m_count = 0;
};

} // namespace tarnwick::model
