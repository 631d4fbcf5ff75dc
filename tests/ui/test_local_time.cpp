// Times stored in UTC shown in the user's local time (the match history lists them).
#include "UiTest.h"

#include "ui/LocalTime.h"

#include <cstdlib>
#include <ctime>

using namespace selvaro;

// Runs a table of UTC strings through LocalTimeText, switching the process's TZ for each row, then
// puts the zone back so that later tests see the one they started with.
class LocalTimeTest : public QObject {
    Q_OBJECT
private slots:
    void UtcTextBecomesLocalTime() {
        // An unset variable gives a null array and an empty one does not, so the end can tell
        // whether to unset TZ or write it back.
        const QByteArray before = qgetenv("TZ");
        struct Case {
            const char* Zone;
            const char* Utc;
            const char* Local;
        } cases[] = {
            {"Europe/Moscow", "2024-01-01 12:00:00", "2024-01-01 15:00:00"},
            {"Europe/Moscow", "2023-12-31 22:30:05.123", "2024-01-01 01:30:05"},  // into the next year
            {"America/New_York", "2024-07-01 02:00:00", "2024-06-30 22:00:00"},   // summer time
            {"UTC", "2024-07-01 02:00:00", "2024-07-01 02:00:00"},
            {"Europe/Moscow", "not a time", "not a time"},
            {"Europe/Moscow", "", ""},
        };
        for (const auto& c : cases) {
            qputenv("TZ", c.Zone);
            // The C library takes up a changed TZ here.
            tzset();
            QCOMPARE(LocalTimeText(c.Utc), QString(c.Local));
        }
        if (before.isNull()) qunsetenv("TZ");
        else qputenv("TZ", before);
        tzset();
    }
};
SELVARO_UI_TEST(LocalTimeTest)

#include "test_local_time.moc"
