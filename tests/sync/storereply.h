#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include "servicestore/servicestore.h"

// A synchronisation through the store itself, its whole reply in *reply (empty when it failed), as
// the service would send it.
inline bool synchroniseInto(ServiceStore& store, qint64 account, const QString& syncTime, const QString& clientTime,
    const QByteArray& data, QByteArray* reply, ServiceStore::Failure* failure)
{
    reply->clear();
    QBuffer device(reply);
    device.open(QIODevice::WriteOnly);
    if (store.synchronise(account, syncTime, clientTime, data, &device, failure))
        return true;
    reply->clear();
    return false;
}
