#include "serviceserver/replyspool.h"

#include <QDir>
#include <cstring>

ReplySpool::ReplySpool(qint64 memoryBytes)
    : memoryBytes(memoryBytes)
    , file(QDir::tempPath() + QLatin1String("/quorvane-service-reply"))
{
}

qint64 ReplySpool::writeData(const char* data, qint64 maxSize)
{
    if (!file.isOpen() && written + maxSize <= memoryBytes) {
        memory.append(data, maxSize);
        written += maxSize;
        return maxSize;
    }
    if (!file.isOpen()) {
        // QTemporaryFile::open() alone opens it buffered: the last bytes of a reply would wait in
        // the buffer and fail, if at all, only when read.
        QFile& unbuffered = file;
        if (!unbuffered.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            setErrorString(file.errorString());
            return -1;
        }
        if (!writeToFile(memory.constData(), memory.size()))
            return -1;
        memory = QByteArray();
    }
    if (!writeToFile(data, maxSize))
        return -1;
    written += maxSize;
    return maxSize;
}

bool ReplySpool::writeToFile(const char* data, qint64 size)
{
    // A file system that is nearly full takes part of a write and says nothing; the write of the
    // rest is refused with the reason.
    for (qint64 done = 0; done < size;) {
        const qint64 step = file.write(data + done, size - done);
        if (step <= 0) {
            setErrorString(file.errorString());
            return false;
        }
        done += step;
    }
    return true;
}

bool ReplySpool::seek(qint64 pos)
{
    if (file.isOpen() && !(file.flush() && file.seek(pos))) {
        setErrorString(file.errorString());
        return false;
    }
    return QIODevice::seek(pos);
}

qint64 ReplySpool::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    const qint64 length = qMin(maxSize, written - at);
    if (length <= 0)
        return 0;
    if (!file.isOpen()) {
        std::memcpy(data, memory.constData() + at, size_t(length));
        return length;
    }
    if (!file.seek(at)) {
        setErrorString(file.errorString());
        return -1;
    }
    const qint64 read = file.read(data, length);
    if (read < 0)
        setErrorString(file.errorString());
    return read;
}
