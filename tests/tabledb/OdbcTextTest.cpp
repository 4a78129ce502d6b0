#include "tabledb/OdbcBlockStatement.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <thread>

namespace {

// A statement's text reaches the driver as wide characters; the texts the cursor hands
// to its read-ahead thread are shared with it, so the conversion must only read them.
TEST(OdbcTextTest, WideTextCopiesCharactersAndLeavesSharedTextAlone)
{
    struct Case { const char16_t *text; };
    const Case cases[] = {
        {u""},
        {u"SELECT 1"},
        {u"SET NAMES utf8mb4 -- \u00e9\u00df"},
        {u"\U0001F600 outside the basic plane"},
    };
    for (const Case &c : cases) {
        const std::u16string_view source(c.text);
        // Over raw data, as a string literal is: no terminator of its own to lean on.
        const QString text = QString::fromRawData(reinterpret_cast<const QChar *>(source.data()), qsizetype(source.size()));
        const QChar *before = text.constData();
        const std::vector<SQLWCHAR> wide = OdbcBlockStatement::wideText(text);
        EXPECT_EQ(text.constData(), before) << "the text was reallocated";

        ASSERT_FALSE(wide.empty());
        EXPECT_EQ(wide.back(), SQLWCHAR(0));
        std::u16string back;
        for (size_t i = 0; i + 1 < wide.size(); ++i)
            back.push_back(char16_t(wide[i]));
        if constexpr (sizeof(SQLWCHAR) == sizeof(char16_t))
            EXPECT_EQ(back, source);
        else
            EXPECT_EQ(QString::fromUcs4(reinterpret_cast<const char32_t *>(wide.data())), text);
    }
}

TEST(OdbcTextTest, CopiesOfOneStatementListConvertOnTwoThreadsAtOnce)
{
    // The session statements are literals; the cursor and its read-ahead each hold a copy
    // of the list, which shares one array of strings.
    const QStringList statements{QStringLiteral("SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')"),
                                 QStringLiteral("SET NAMES utf8mb4")};
    const auto convert = [](QStringList list) {
        for (int round = 0; round < 2000; ++round)
            for (const QString &sql : std::as_const(list))
                ASSERT_EQ(OdbcBlockStatement::wideText(sql).size(), size_t(sql.size() + 1));
    };
    std::thread first(convert, statements);
    std::thread second(convert, statements);
    first.join();
    second.join();
}

} // namespace
