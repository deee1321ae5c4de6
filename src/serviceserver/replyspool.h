#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QTemporaryFile>

// A reply written once, then read from its start as the client takes it: in memory while it is
// small, beyond that in an unnamed file of the temporary folder (TMPDIR), so that a large reply for a
// client that reads slowly waits on disk rather than in the service's memory. Opened ReadWrite |
// Unbuffered; written at its end only; seek(0) before reading.
class ReplySpool : public QIODevice {
public:
    explicit ReplySpool(qint64 memoryBytes);

    bool isSequential() const override { return false; }
    qint64 size() const override { return written; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    const qint64 memoryBytes;
    QByteArray memory;
    QTemporaryFile file;
    qint64 written = 0;
};
