/*
 * Reads a process's peak and resident memory from Linux's /proc status file, taking the number
 * after the field's colon as kB and multiplying it by 1024; -1 when the file or the field is
 * missing.
 */
#include "processstatus.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace {

// A field of /proc/PID/status in bytes ("VmHWM", "VmRSS").
qint64 statusBytes(qint64 pid, const QByteArray& field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

qint64 peakMemory(qint64 pid)
{
    return statusBytes(pid, "VmHWM");
}

qint64 residentMemory(qint64 pid)
{
    return statusBytes(pid, "VmRSS");
}
