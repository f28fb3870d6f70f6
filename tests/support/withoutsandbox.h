#pragma once
// While it lives no sandbox can start: the helper folder is an empty one
// inside `folder`, without the sandbox's launcher (restored after).

#include "platform/sandbox.h"
#include "support/testsupport.h"

#include <QFile>

namespace tarnwick::test {

class WithoutSandbox {
public:
    explicit WithoutSandbox(const QString& folder)
        : m_helpers(qgetenv("TARNWICK_TEST_HELPER_DIR"))
    {
        const QString empty = folder + QStringLiteral("/no-helpers");
        makeFolder(empty);
        qputenv("TARNWICK_TEST_HELPER_DIR", QFile::encodeName(empty));
        platform::Sandbox::recheck();
    }
    ~WithoutSandbox()
    {
        qputenv("TARNWICK_TEST_HELPER_DIR", m_helpers);
        platform::Sandbox::recheck();
    }
    WithoutSandbox(const WithoutSandbox&) = delete;
    WithoutSandbox& operator=(const WithoutSandbox&) = delete;

private:
    QByteArray m_helpers;
};

} // namespace tarnwick::test
