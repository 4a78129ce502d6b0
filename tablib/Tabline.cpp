#include "Tabline.h"

Tabline::Tabline(QWidget *parent)
    : QWidget(parent)
{
    setCaptions(QString());
}

QString Tabline::Captions() const
{
    return m_captions.join(QLatin1Char('|'));
}

void Tabline::setCaptions(const QString &captions)
{
    m_captions = captions.isEmpty() ? QStringList{QStringLiteral("Default")} : captions.split(QLatin1Char('|'));
    setActiveTab(m_activeTab);
}

void Tabline::setActiveTab(int index)
{
    m_activeTab = std::clamp(index, 0, static_cast<int>(m_captions.size()) - 1);
    update();
}
