#include "core/Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skyvernd"));
    QCoreApplication::setApplicationVersion(kProgramVersion);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The delivery service that sends Orbelle's mailings."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);
    return 0;
}
