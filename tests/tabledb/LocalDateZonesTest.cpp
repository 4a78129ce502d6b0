// Date values read from a list must be the same QDateTime (date, time, spec, offset,
// daylight flag) that Qt makes from the stored date and time, whatever zone the process
// runs in, including TZ unset, where the layer names the system zone file in TZ once.
// Each zone needs a fresh process, since the C library keeps the zone it first read:
// the test runs this binary again per zone with the probe below enabled.

#include "TableDbTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const char *const kProbeVariable = "ORBELLE_LOCAL_DATE_PROBE";

// Local times around the daylight-time changes of 2021 in Dublin (standard time in
// summer, a negative offset in winter) and St John's (half-hour offsets), with the
// missing and the repeated hour of each.
const char *const kStoredDates[] = {
    "2021-01-15 12:00:00", "2021-07-15 12:00:00",
    // Dublin: 01:00 GMT becomes 02:00 IST on 28 March; 02:00 IST goes back to 01:00 on 31 Oct.
    "2021-03-28 00:59:59", "2021-03-28 01:30:00", "2021-03-28 02:00:00",
    "2021-10-31 00:59:59", "2021-10-31 01:30:00", "2021-10-31 02:00:00",
    // St John's: 02:00 becomes 03:00 on 14 March; 02:00 goes back to 01:00 on 7 November.
    "2021-03-14 01:59:59", "2021-03-14 02:30:00", "2021-03-14 03:00:00",
    "2021-11-07 00:59:59", "2021-11-07 01:30:00", "2021-11-07 02:00:00",
    "1899-12-30 10:00:00", "1960-06-01 23:59:59",
};

QDateTime referenceFor(const QByteArray &text)
{
    const QDate date = QDate::fromString(QString::fromLatin1(text.left(10)), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(QString::fromLatin1(text.mid(11)), QStringLiteral("HH:mm:ss"));
    return QDateTime(date, time);
}

std::string describe(const QDateTime &value)
{
    return QStringLiteral("%1 spec %2 offset %3 dst %4 epoch %5")
        .arg(value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(int(value.timeSpec()))
        .arg(value.offsetFromUtc())
        .arg(value.isDaylightTime())
        .arg(value.toMSecsSinceEpoch())
        .toStdString();
}

} // namespace

// Runs only inside the child processes started by the test below.
TEST(LocalDateProbe, ValuesAsQtMakesThem)
{
    if (!qEnvironmentVariableIsSet(kProbeVariable))
        GTEST_SKIP() << "run by LocalDateZones in a child process";

    // References first, before the layer has touched TZ: what a caller got before.
    struct Case {
        QByteArray text;
        QDateTime expected;
        bool asDayNumber;
    };
    QList<Case> cases;
    for (const char *text : kStoredDates) {
        const QDateTime expected = referenceFor(text);
        // Text, text again (the second one comes from the decoder's recent dates), and
        // the same date as a day number with a fraction.
        cases << Case{text, expected, false} << Case{text, expected, false} << Case{text, expected, true};
    }
    // A date without a time takes the general text path.
    cases << Case{"2021-03-28", QDateTime(QDate(2021, 3, 28), QTime(0, 0)), false};

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("dates.db"));
    {
        TableDatabase db;
        TableDef table{QStringLiteral("Dates"), {}, {}};
        table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("At"), FieldType::Date);
        ASSERT_TRUE(Ok(db.Create(path)));
        ASSERT_TRUE(Ok(db.CreateTable(table)));
    }
    QStringList rows;
    for (const Case &c : cases) {
        if (c.asDayNumber) {
            const double days = QDate(1899, 12, 30).daysTo(c.expected.date())
                + c.expected.time().msecsSinceStartOfDay() / 86400000.0;
            rows << QStringLiteral("(%1)").arg(days, 0, 'g', 17);
        } else {
            rows << QStringLiteral("('%1')").arg(QString::fromLatin1(c.text));
        }
    }
    RawValue(path, QStringLiteral("INSERT INTO Dates (At) VALUES %1").arg(rows.join(QLatin1Char(','))));
    ASSERT_EQ(RawValue(path, QStringLiteral("SELECT COUNT(*) FROM Dates")).toInt(), cases.size());

    TableDatabase db;
    ASSERT_TRUE(Ok(db.Open(path)));
    Recordset recordset;
    ASSERT_TRUE(Ok(db.OpenRecordset(QStringLiteral("SELECT At FROM Dates ORDER BY ID"), recordset)));
    ASSERT_TRUE(Ok(recordset.MoveFirst()));
    for (const Case &c : cases) {
        ASSERT_FALSE(recordset.IsEOF());
        const QVariant value = recordset.Value(0).value;
        SCOPED_TRACE(c.text.toStdString() + (c.asDayNumber ? " as a day number" : ""));
        ASSERT_EQ(value.typeId(), QMetaType::QDateTime);
        const QDateTime got = value.toDateTime();
        EXPECT_EQ(describe(got), describe(c.expected));
        EXPECT_EQ(got, c.expected);
        ASSERT_TRUE(Ok(recordset.MoveNext()));
    }
    EXPECT_TRUE(recordset.IsEOF());

    // What the parent checks to know the zone really was in effect.
    const auto offsetOf = [](const char *text) { return referenceFor(text).offsetFromUtc(); };
    std::printf("offsets winter=%d summer=%d\n", offsetOf("2021-01-15 12:00:00"), offsetOf("2021-07-15 12:00:00"));
    std::printf("TZ now=[%s]\n", qgetenv("TZ").constData());
}

TEST(LocalDateZones, DatesReadTheSameInEveryZone)
{
    struct Zone {
        const char *tz;   // nullptr: unset
        int winter;
        int summer;
    };
    const Zone zones[] = {
        {nullptr, 0, 0},   // the system's zone, whatever it is: offsets not checked
        {"UTC", 0, 0},
        {"Europe/Dublin", 0, 3600},
        {"America/St_Johns", -12600, -9000},
    };
    for (const Zone &zone : zones) {
        SCOPED_TRACE(zone.tz ? zone.tz : "TZ unset");
        if (zone.tz && !QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QLatin1String(zone.tz))) {
            ADD_FAILURE() << "zone data missing: install tzdata";
            continue;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
        if (zone.tz)
            environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone.tz));
        else
            environment.remove(QStringLiteral("TZ"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=LocalDateProbe.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
        if (zone.tz) {
            EXPECT_TRUE(output.contains(QStringLiteral("offsets winter=%1 summer=%2").arg(zone.winter).arg(zone.summer)))
                << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("TZ now=[%1]").arg(QLatin1String(zone.tz))))
                << "a TZ the user set is left alone\n" << output.toStdString();
        } else {
            // The system's zone, read from the same file the C library reads when TZ is unset.
            EXPECT_TRUE(output.contains(QLatin1String("TZ now=[:/etc/localtime]"))) << output.toStdString();
        }
    }
}
