#include "SpamCheck.h"

#include "MessageMerge.h"

#include "core/HtmlEncoding.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <utility>
#include <vector>

namespace {

struct Rule
{
    double score;
    const char *description;
    QRegularExpression pattern;
};

QString subjectOf(const QString &message)
{
    static const QRegularExpression re(QStringLiteral("^Subject:[ \\t]*(.*)$"),
                                       QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(message.left(message.indexOf(QLatin1String("\r\n\r\n"))));
    return m.hasMatch() ? DecodeCharacterReferences(m.captured(1)).trimmed() : QString();
}

SpamReport runSpamAssassin(const QString &program, const QStringList &arguments, const QString &message)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    process.write(message.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // spamc answers "0/0" when it cannot reach spamd.
    if (process.exitStatus() != QProcess::NormalExit || out.isEmpty() || out.startsWith(QLatin1String("0/0")))
        return {};
    const qsizetype details = out.indexOf(QLatin1String("Content analysis details:"));
    return {true, details >= 0 ? out.mid(details) : out};
}

} // namespace

SpamReport BuiltInSpamReport(const QString &message)
{
    if (message.trimmed().isEmpty())
        return {false, QStringLiteral("The message is empty.")};
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    static const std::vector<Rule> bodyRules = [ci] {
        std::vector<Rule> r;
        r.push_back({1.5, "Talks about something being free", QRegularExpression(QStringLiteral("\\b(100% )?free\\b"), ci)});
        r.push_back({1.2, "Urges the reader to click here", QRegularExpression(QStringLiteral("click here"), ci)});
        r.push_back({1.0, "Promises a guarantee", QRegularExpression(QStringLiteral("\\bguarantee"), ci)});
        r.push_back({1.3, "Pushes to act now", QRegularExpression(QStringLiteral("\\b(act now|order now|buy now|limited time)\\b"), ci)});
        r.push_back({1.4, "Speaks of money or winning", QRegularExpression(QStringLiteral("(\\$\\$\\$|\\bcash\\b|\\bwinner\\b|\\bearn money\\b)"), ci)});
        r.push_back({0.8, "Has three or more exclamation marks in a row", QRegularExpression(QStringLiteral("!{3,}"))});
        return r;
    }();
    double total = 0;
    QStringList lines;
    auto hit = [&](double score, const QString &what) {
        total += score;
        lines.append(QStringLiteral("%1  %2").arg(score, 4, 'f', 1).arg(what));
    };
    const QString text = DecodeCharacterReferences(message);
    for (const Rule &rule : bodyRules)
        if (rule.pattern.match(text).hasMatch())
            hit(rule.score, QString::fromLatin1(rule.description));
    const QString subject = subjectOf(message);
    if (subject.isEmpty())
        hit(1.0, QStringLiteral("The subject is empty"));
    else if (subject.size() >= 8 && subject == subject.toUpper() && subject.contains(QRegularExpression(QStringLiteral("[A-Z]"))))
        hit(1.6, QStringLiteral("The subject is written in capitals"));
    if (subject.contains(QLatin1Char('!')))
        hit(0.5, QStringLiteral("The subject holds an exclamation mark"));
    if (!message.contains(QLatin1String("text/plain"), Qt::CaseInsensitive))
        hit(1.0, QStringLiteral("There is no plain-text part"));
    if (!text.contains(QLatin1String("unsubscribe"), Qt::CaseInsensitive))
        hit(0.5, QStringLiteral("The message says nothing about unsubscribing"));
    QString report = QStringLiteral("Spam check (built-in rules): %1 points; 5.0 or more is likely to be taken for spam.")
                         .arg(total, 0, 'f', 1);
    report += QStringLiteral("\r\n\r\n");
    report += lines.isEmpty() ? QStringLiteral("No rule matched.") : lines.join(QStringLiteral("\r\n"));
    return {true, report};
}

SpamReport CheckSpamTriggers(const QString &message, const QString &command)
{
    if (message.trimmed().isEmpty())
        return {false, QStringLiteral("The message is empty.")};
    if (!command.trimmed().isEmpty()) {
        const QStringList words = QProcess::splitCommand(command);
        SpamReport r = words.isEmpty() ? SpamReport() : runSpamAssassin(words.first(), words.mid(1), message);
        return r.ok ? r : BuiltInSpamReport(message);
    }
    const QString spamc = QStandardPaths::findExecutable(QStringLiteral("spamc"));
    if (!spamc.isEmpty()) {
        SpamReport r = runSpamAssassin(spamc, {QStringLiteral("-R")}, message);
        if (r.ok)
            return r;
    }
    const QString spamassassin = QStandardPaths::findExecutable(QStringLiteral("spamassassin"));
    if (!spamassassin.isEmpty()) {
        SpamReport r = runSpamAssassin(spamassassin, {QStringLiteral("-L"), QStringLiteral("-t")}, message);
        if (r.ok)
            return r;
    }
    return BuiltInSpamReport(message);
}
