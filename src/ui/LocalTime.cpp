/*
 * Reads the first 19 characters as a UTC time and formats them in local time, dropping any
 * fraction.
 */
#include "ui/LocalTime.h"

#include <QDateTime>
#include <QTimeZone>

namespace selvaro {

QString LocalTimeText(const std::string& UtcTime) {
    const QString text = QString::fromStdString(UtcTime).trimmed();
    QDateTime t = QDateTime::fromString(text.left(19), "yyyy-MM-dd HH:mm:ss");
    if (!t.isValid()) return text;
    // Until this line the parsed value counts as local time, and the conversion would shift
    // nothing.
    t.setTimeZone(QTimeZone::utc());
    return t.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

} // namespace selvaro
