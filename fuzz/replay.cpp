// A plain main for a fuzz target in the test build: it feeds the target the
// files and folders named on its command line and a fixed set of made-up
// inputs, so that every target keeps building with the code it covers and
// runs sound inputs under the sanitizers without libFuzzer.

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void feed(const QByteArray& bytes)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const QString named = QString::fromLocal8Bit(argv[i]);
        QStringList paths;
        if (QFileInfo(named).isDir()) {
            QDirIterator entries(named, QDir::Files);
            while (entries.hasNext())
                paths << entries.next();
        } else {
            paths << named;
        }
        for (const QString& path : paths) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            feed(file.readAll());
            ++files;
        }
    }
    feed(QByteArray());
    for (int byte = 0; byte < 256; ++byte)
        feed(QByteArray(1, char(byte)));
    // The same pseudo-random inputs every run, of growing length.
    std::uint32_t state = 2463534242u;
    for (int n = 0; n < 300; ++n) {
        QByteArray bytes(n * 7 % 2048, Qt::Uninitialized);
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state);
        }
        feed(bytes);
    }
    std::printf("%d files and 557 made-up inputs passed\n", files);
    return 0;
}
