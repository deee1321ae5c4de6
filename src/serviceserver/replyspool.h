#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QTemporaryFile>

// A reply written once, then read from its start as the client takes it: in memory while it is
// small, beyond that in an unnamed file of the temporary folder (TMPDIR), so that a large reply for a
// client that reads slowly waits on disk rather than in the service's memory. Opened ReadWrite |
// Unbuffered; written at its end only; seek(0) before reading.
//
// The file is written unbuffered: every byte written has reached the file system when write()
// returns, and a write that the file system cannot take (no space left, a file too large) fails
// there with the system's reason, never later at the first read. seek() fails when the file cannot
// be read from there.
class ReplySpool : public QIODevice {
public:
    explicit ReplySpool(qint64 memoryBytes);

    bool isSequential() const override { return false; }
    qint64 size() const override { return written; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Writes all of data to the file; false with the file system's reason when it cannot.
    bool writeToFile(const char* data, qint64 size);

    const qint64 memoryBytes;
    QByteArray memory;
    QTemporaryFile file;
    qint64 written = 0;
};
