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
        if (!file.open() || file.write(memory) != memory.size()) {
            setErrorString(file.errorString());
            return -1;
        }
        memory = QByteArray();
    }
    const qint64 taken = file.write(data, maxSize);
    if (taken != maxSize) {
        setErrorString(file.errorString());
        return -1;
    }
    written += taken;
    return taken;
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
