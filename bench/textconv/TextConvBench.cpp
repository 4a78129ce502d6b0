// Converts mixed-language text with ConvertASCIIToHTMLEncoding and sets its throughput
// beside a plain memcpy of the same bytes, measured in the same run.
//
//     bench_textconv [megabytes]      (default 100: the text's size as UTF-16 in memory)

#include "core/HtmlEncoding.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// Field values and message lines as a small business writes them in several languages.
const char *const kSentences[] = {
    "Dear customer, our spring sale starts today – save up to 30 % on all items!",
    "Click here to unsubscribe: http://example.com/u?id=12345&list=7",
    "Chère cliente, découvrez nos nouveautés à prix réduits dès aujourd'hui.",
    "Grüße aus München: die Öffnungszeiten ändern sich ab 1. März.",
    "¡Oferta especial! Año nuevo, señor Muñoz – 20 € de descuento.",
    "Kære kunde, vi ønsker dig en god sommer på Ærø.",
    "Dziękujemy za zakupy – zapraszamy ponownie!",
    "Уважаемый клиент, спасибо за ваш заказ № 4711.",
    "Αγαπητέ πελάτη, η προσφορά ισχύει μέχρι την Κυριακή.",
    "尊敬的客户，感谢您的订购，我们将尽快发货。",
    "いつもご利用いただきありがとうございます。",
    "“Quoted” text… with ‘single’ quotes • bullets and ™ marks — done.",
    "Ann Lee, 12 Main Street, Springfield",
    "Your order 2024-0815 has shipped 😀",
};

// Elapsed time on the steady clock as fractional seconds, so wall-clock changes during a run do
// not move the figures.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes over 1048576, so the rate is MiB per second: for example, 104857600 bytes in 0.5 s gives
// 200.
double megabytesPerSecond(qsizetype bytes, double seconds)
{
    return double(bytes) / (1024.0 * 1024.0) / seconds;
}

// Best of several runs, so a stray interruption does not set the figure.
template <typename Run>
double bestSeconds(int runs, Run run)
{
    // The first run always replaces this start value, so with one or more runs the result is a
    // measured time.
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, run());
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // atof gives 0 for a word such as "abc", so a non-numeric or non-positive size ends with the
    // usage line and exit code 2.
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: %s [megabytes]\n", argv[0]);
        return 2;
    }
    // A QChar is two bytes, so the target counts UTF-16 units: the default 100 gives 100 * 1048576
    // / 2 = 52428800 units.
    const qsizetype targetUnits = qsizetype(megabytes * 1024 * 1024 / 2);

    QStringList sentences;
    for (const char *sentence : kSentences)
        sentences << QString::fromUtf8(sentence);
    // A fixed seed makes every run build the same text, so figures from different runs compare.
    std::mt19937 random(20030105);
    std::uniform_int_distribution<int> pick(0, int(sentences.size()) - 1);

    QStringList lines;
    QString text;
    // The loop stops only after a line passes the target, so the text ends up a little longer than
    // the target; the extra room is for that last line.
    text.reserve(targetUnits + 256);
    while (text.size() < targetUnits) {
        // Each line is two randomly picked sentences joined by a space; lines keeps it without the
        // CRLF, for the per-line run.
        QString line = sentences[pick(random)] + QLatin1Char(' ') + sentences[pick(random)];
        text += line;
        text += QStringLiteral("\r\n");
        lines << line;
    }
    // Sizes are taken from the text as built, not from the target, so every rate below divides the
    // bytes really there.
    const qsizetype bytes = text.size() * qsizetype(sizeof(QChar));

    // Floor: copying the same bytes into fresh memory, as the conversion writes into.
    unsigned checksum = 0;
    const double copySeconds = bestSeconds(5, [&] {
        const auto start = Clock::now();
        // The allocation is inside the timed span, so the floor also pays for fresh memory.
        std::unique_ptr<char[]> copy(new char[bytes]);
        std::memcpy(copy.get(), text.constData(), bytes);
        const double seconds = secondsSince(start);
        // Reading the copy after the clock stops gives the copy a visible effect, so it is not
        // dropped; the checksum is printed at the end.
        checksum += unsigned(copy[bytes / 2]) + unsigned(copy[bytes - 1]);
        return seconds;
    });

    qsizetype convertedSize = 0;
    const double wholeSeconds = bestSeconds(5, [&] {
        const auto start = Clock::now();
        const QString converted = ConvertASCIIToHTMLEncoding(text);
        const double seconds = secondsSince(start);
        // Only the last run's size is kept; it feeds the length ratio printed below.
        convertedSize = converted.size();
        return seconds;
    });

    // As the delivery engine calls it: once per value.
    const double lineSeconds = bestSeconds(3, [&] {
        qsizetype total = 0;
        const auto start = Clock::now();
        for (const QString &line : lines)
            total += ConvertASCIIToHTMLEncoding(line).size();
        const double seconds = secondsSince(start);
        // The summed output sizes go into the checksum for the same reason as the copy's bytes.
        checksum += unsigned(total);
        return seconds;
    });

    const double copyRate = megabytesPerSecond(bytes, copySeconds);
    const double wholeRate = megabytesPerSecond(bytes, wholeSeconds);
    // The per-line rate divides the whole text's bytes, so it sits beside the other two rates over
    // the same amount of text.
    const double lineRate = megabytesPerSecond(bytes, lineSeconds);
    std::printf("text: %.1f MiB as UTF-16 in memory (%.1f MiB as UTF-8), %lld lines; "
                "converted text is %.2f times as long\n",
                bytes / (1024.0 * 1024.0), text.toUtf8().size() / (1024.0 * 1024.0),
                static_cast<long long>(lines.size()), double(convertedSize) / double(text.size()));
    std::printf("%-37s %9.1f MB/s\n", "memcpy of the same bytes", copyRate);
    std::printf("%-37s %9.1f MB/s   ratio to memcpy %.3f\n", "ConvertASCIIToHTMLEncoding, whole", wholeRate,
                wholeRate / copyRate);
    std::printf("%-37s %9.1f MB/s   ratio to memcpy %.3f\n", "ConvertASCIIToHTMLEncoding, per line",
                lineRate, lineRate / copyRate);
    std::printf("(MB = MiB of input text; checksum %u)\n", checksum);
    return 0;
}
