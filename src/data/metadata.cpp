#include "data/metadata.h"

MetaData::MetaData(QObject* parent)
    : QObject(parent)
{
}

void MetaData::add(const QString& label, const QString& key)
{
    pairs.append(qMakePair(label, key));
    keyToLabel.insert(key, label);
}

QString MetaData::getLabel(const QString& key) const
{
    return keyToLabel.value(key);
}

QList<QPair<QString, QString>> MetaData::getPairs() const
{
    return pairs;
}
