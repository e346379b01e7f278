#include "LinkFrame.h"

#include <QDataStream>

namespace link_frame {

QByteArray encode(const QString& key, const QString& value) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(19);
    // A null text would go out as the null marker, which the GUI does not
    // expect: an empty value is a zero count.
    out << key << (value.isNull() ? QString(QLatin1String("")) : value);
    return bytes;
}

}  // namespace link_frame
