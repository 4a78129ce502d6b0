/*
 * Lays out, paints and drives a strip of slanted tabs whose captions come from one '|'-separated
 * string. relayout is the single place that splits that string, measures each caption in bold,
 * assigns pixel rectangles and collects the access-key string; every setter that changes text,
 * font, offset or border style runs it again. Mouse clicks, and key presses routed through
 * AccessKeyPress, select a tab via selectByUser, which emits Click; setActiveTab changes the
 * selection without it. ReadProperties and WriteProperties save and restore the same state as a
 * name-to-value map.
 */
#include "Tabline.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

// Used when the caption string is empty, so the strip always has at least one tab and TabCount() -
// 1 never drops below zero.
const QString kDefaultCaption = QStringLiteral("Default");

} // namespace

Tabline::Tabline(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);  // tips follow the mouse without a button held
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes the strip start with the single default tab, so m_tabs is never empty.
    relayout(kDefaultCaption);
}

double Tabline::twipsPerPixel() const
{
    const int dpi = logicalDpiX();
    // Twips are 1440 per inch: at 96 dpi this gives 15 twips per pixel. The same 15 is used if the
    // device reports no dpi, which also avoids dividing by zero.
    return dpi > 0 ? 1440.0 / dpi : 15.0;
}

QString Tabline::Captions() const
{
    QStringList captions;
    for (const Tab &tab : m_tabs)
        captions << tab.caption;
    // An empty caption comes back as the single blank that relayout stored, so "A||B" reads back
    // as "A| |B".
    return captions.join(QLatin1Char('|'));
}

void Tabline::setCaptions(const QString &captions)
{
    relayout(captions);
}

void Tabline::relayout(const QString &captions)
{
    // Splitting a non-empty string always yields at least one part, so the strip is never left
    // without tabs.
    const QStringList parts = captions.isEmpty() ? QStringList{kDefaultCaption} : captions.split(QLatin1Char('|'));
    // New tabs added here start enabled and without a tip.
    m_tabs.resize(parts.size());  // tips and flags of the tabs that remain stay

    // Measured in bold, the weight of the active tab, so that any tab fits when selected.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The leading blank puts tab i's key at position i + 1, the offset that AccessKeyPress
    // subtracts again.
    m_accessKeys = QStringLiteral(" ");
    int x = 0;
    int lowest = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        Tab &tab = m_tabs[i];
        tab.caption = parts[i].isEmpty() ? QStringLiteral(" ") : parts[i];
        const qsizetype amp = tab.caption.indexOf(QLatin1Char('&'));
        // The character after the first '&' is the key; a caption without '&', or ending in one,
        // contributes a blank so the positions stay aligned.
        m_accessKeys += amp >= 0 && amp + 1 < tab.caption.size() ? tab.caption[amp + 1] : QLatin1Char(' ');
        const QSize extent = metrics.size(Qt::TextShowMnemonic, tab.caption);
        if (i == 0) {
            m_slant = kSlant;
            // The first tab is set in by 9 pixels (11 with the 3D border) from the offset; each
            // later tab starts one slant after the previous right edge. Example: offset 0, caption
            // widths 40 and 50 give tab 0 = 9..51 and tab 1 = 59..111.
            x = m_xLeft + (m_fake3D ? 11 : 9);
        }
        // The extent grown by a pixel on each side, then moved by (x + 1, 2).
        tab.left = x;
        tab.top = 1;
        tab.right = x + extent.width() + 2;
        tab.bottom = extent.height() + 3;
        x = tab.right + m_slant;
        lowest = std::max(lowest, tab.bottom);
    }
    // Leaves 60 twips of room below the lowest tab, which is 4 pixels at 15 twips per pixel.
    m_requiredHeight = lowest + qRound(60 / twipsPerPixel());
    // Only grows the widget, and only when fewer than 4 pixels of margin remain below the tabs; it
    // is never shrunk here.
    if (height() - 4 < lowest)
        resize(width(), m_requiredHeight);
    // Keeps the selection valid after the tab count shrinks; tips and disabled flags of the
    // remaining tabs stay.
    m_activeTab = std::clamp(m_activeTab, 0, TabCount() - 1);
    updateGeometry();
    update();
}

QString Tabline::CaptionTips() const
{
    QStringList tips;
    for (const Tab &tab : m_tabs)
        tips << tab.tip;
    return tips.join(QLatin1Char('|'));
}

void Tabline::setCaptionTips(const QString &tips)
{
    // Tips beyond the tab count are dropped, and tabs with no matching part get an empty tip.
    const QStringList parts = tips.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < m_tabs.size(); ++i)
        m_tabs[i].tip = parts.value(i);
}

void Tabline::setActiveTab(int index)
{
    // Does not emit Click and does not check whether the tab is disabled; only user selection
    // through selectByUser reports a click.
    m_activeTab = std::clamp(index, 0, TabCount() - 1);
    update();
}

void Tabline::setFake3D(bool fake3D)
{
    m_fake3D = fake3D;
    relayout(Captions());
}

int Tabline::TabsOffset() const
{
    // The offset is kept in pixels, so a value written and read back is rounded to whole pixels:
    // 100 twips at 15 twips per pixel become 7 pixels and read back as 105.
    return qRound(m_xLeft * twipsPerPixel());
}

void Tabline::setTabsOffset(int twips)
{
    m_xLeft = qRound(twips / twipsPerPixel());
    relayout(Captions());
}

QString Tabline::TabCaption(int index) const
{
    return validIndex(index) ? m_tabs[index].caption : QString();
}

void Tabline::setTabCaption(int index, const QString &caption)
{
    if (!validIndex(index))
        return;
    m_tabs[index].caption = caption;
    // The layout is rebuilt from the joined captions, so a '|' inside the new caption splits it
    // into further tabs.
    relayout(Captions());
}

QString Tabline::TabToolTip(int index) const
{
    return validIndex(index) ? m_tabs[index].tip : QString();
}

void Tabline::setTabToolTip(int index, const QString &tip)
{
    if (validIndex(index))
        m_tabs[index].tip = tip;
}

bool Tabline::TabEnabled(int index) const
{
    return validIndex(index) && !m_tabs[index].disabled;
}

bool Tabline::setTabEnabled(int index, bool enabled)
{
    // An index outside the strip counts as success, so callers see false only when the change was
    // refused.
    if (!validIndex(index))
        return true;
    // The page shown belongs to the active tab; a disabled one could never be left and re-entered.
    if (!enabled && index == m_activeTab) {
        Q_EMIT Error(kActiveTabCannotBeDisabled, QStringLiteral("Active Tab can not be disabled"));
        return false;
    }
    m_tabs[index].disabled = !enabled;
    update();
    return true;
}

QRect Tabline::TabRect(int index) const
{
    if (!validIndex(index))
        return {};
    const Tab &tab = m_tabs[index];
    // QRect's corner constructor is inclusive, hence the -1 on right and bottom, which matches
    // Tab::contains.
    return QRect(QPoint(tab.left, tab.top), QPoint(tab.right - 1, tab.bottom - 1));
}

int Tabline::TabLeft(int index) const
{
    return validIndex(index) ? qRound(m_tabs[index].left * twipsPerPixel()) : 0;
}

int Tabline::TabWidth(int index) const
{
    // The pixel width is converted back to twips: 42 pixels at 15 twips per pixel report 630.
    return validIndex(index) ? qRound((m_tabs[index].right - m_tabs[index].left) * twipsPerPixel()) : 0;
}

void Tabline::selectByUser(int index)
{
    m_activeTab = index;
    update();
    // Emitted even when the tab was already active.
    Q_EMIT Click(true);
}

void Tabline::AccessKeyPress(QChar key)
{
    int target = -1;
    if (key == QLatin1Char(' ')) {
        // A blank moves to the next enabled tab after the active one. When there is none it wraps
        // to tab 0, which is still skipped below if it is disabled.
        for (int i = m_activeTab + 1; i < TabCount() && target < 0; ++i)
            if (!m_tabs[i].disabled)
                target = i;
        if (target < 0)
            target = 0;
    } else {
        // Searching from the tab after the active one lets a key shared by several tabs cycle.
        qsizetype found = m_accessKeys.indexOf(key, m_activeTab + 2, Qt::CaseInsensitive);
        if (found < 0)
            found = m_accessKeys.indexOf(key, 0, Qt::CaseInsensitive);
        // A key found nowhere gives -2, which the validity check below ignores. A key that lands
        // on a disabled tab selects nothing; the search does not go on to another tab.
        target = static_cast<int>(found) - 1;
    }
    if (validIndex(target) && !m_tabs[target].disabled)
        selectByUser(target);
}

void Tabline::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    for (int i = 0; i < TabCount(); ++i) {
        if (m_tabs[i].contains(at) && !m_tabs[i].disabled) {
            selectByUser(i);
            break;
        }
    }
    QWidget::mousePressEvent(event);
}

void Tabline::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    QString tip;
    for (int i = TabCount() - 1; i >= 0; --i) {
        if (m_tabs[i].contains(at)) {
            tip = m_tabs[i].tip;
            break;
        }
    }
    if (tip != toolTip()) {
        setToolTip(tip);
        // Updates a tip that is already shown in place, so moving from one tab to the next changes
        // the text without waiting for a new hover.
        if (QToolTip::isVisible())
            QToolTip::showText(event->globalPosition().toPoint(), tip, this);
    }
    QWidget::mouseMoveEvent(event);
}

void Tabline::keyPressEvent(QKeyEvent *event)
{
    // Letters and digits by key code, so that Alt+letter works where the text is empty.
    QChar key;
    // Qt's key codes for A–Z and 0–9 are the upper-case ASCII characters, and the case-blind
    // search in AccessKeyPress matches them against lower-case keys as well.
    if ((event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) || (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9))
        key = QChar(event->key());
    else if (event->text().size() == 1 && event->text()[0].isPrint())
        key = event->text()[0];
    // Ctrl and Meta combinations go on to the widget's default handling; Alt and Shift still
    // select tabs.
    if (key.isNull() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        QWidget::keyPressEvent(event);
        return;
    }
    AccessKeyPress(key);
    event->accept();
}

void Tabline::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        relayout(Captions());
    QWidget::changeEvent(event);
}

QSize Tabline::sizeHint() const
{
    const int right = m_tabs.isEmpty() ? 0 : m_tabs.last().right + m_slant + 2;
    // At least 60 pixels wide, and at least 300 twips high (20 pixels at 96 dpi).
    return {std::max(right, 60), std::max(m_requiredHeight, qRound(kDefaultHeightTwips / twipsPerPixel()))};
}

QSize Tabline::minimumSizeHint() const
{
    // A zero width lets layouts squeeze the strip horizontally while the tabs keep their height.
    return {0, m_requiredHeight};
}

void Tabline::paintTab(QPainter &painter, const Tab &tab, const QColor &fill, const QColor &topEdge, bool bold) const
{
    const QPalette &pal = palette();
    const QColor foreground = pal.color(QPalette::ButtonText);
    // The trapezoid is wider at the line (y = 0) by the slant on each side and narrows down to the
    // text rectangle's bottom edge.
    const QPolygon outline({QPoint(tab.left - m_slant, 0), QPoint(tab.left, tab.bottom), QPoint(tab.right, tab.bottom),
                            QPoint(tab.right + m_slant, 0)});
    painter.setPen(foreground);
    painter.setBrush(fill);
    painter.drawPolygon(outline);
    // The top edge in the page's colour lets the active tab open into the page above the line.
    painter.setPen(topEdge);
    // Inactive tabs get the outline colour here, so the line stays closed above them.
    painter.drawLine(tab.left - m_slant + 1, 0, tab.right + m_slant, 0);
    painter.setPen(pal.color(QPalette::Light));
    // A light stroke along the left slanted edge gives the raised look.
    painter.drawLine(tab.left - m_slant + 1, 1, tab.left + 1, tab.bottom - 1);

    QFont captionFont = font();
    captionFont.setBold(bold);
    painter.setFont(captionFont);
    const QRect text(QPoint(tab.left, tab.top), QPoint(tab.right - 1, tab.bottom - 1));
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    // Disabled captions are drawn twice: light text offset by one pixel, then the disabled text
    // colour on top, which gives an engraved look.
    if (tab.disabled) {
        painter.setPen(pal.color(QPalette::Light));
        painter.drawText(text.translated(1, 1), flags, tab.caption);
        painter.setPen(pal.color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(text, flags, tab.caption);
    } else {
        painter.setPen(foreground);
        painter.drawText(text, flags, tab.caption);
    }
}

void Tabline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &pal = palette();
    const QColor page = pal.color(QPalette::Base);
    // The widget is marked as painting opaquely, so the whole area has to be filled before
    // anything else is drawn.
    painter.fillRect(rect(), pal.color(QPalette::Button));
    for (int i = 0; i < TabCount(); ++i)
        if (i != m_activeTab)
            paintTab(painter, m_tabs[i], pal.color(QPalette::Button), pal.color(QPalette::ButtonText), false);
    // Drawn after the inactive tabs and before the active one, so the line crosses the inactive
    // tabs and the active tab's page-coloured top edge then covers it.
    painter.setPen(pal.color(QPalette::ButtonText));
    painter.drawLine(0, 0, width() - 1, 0);
    if (validIndex(m_activeTab))
        paintTab(painter, m_tabs[m_activeTab], page, page, true);
    if (m_fake3D) {
        // The border is dark on the left and light on the bottom and right.
        const int r = width() - 1, b = height() - 1;
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawLine(0, 0, 0, b);
        painter.setPen(pal.color(QPalette::Light));
        painter.drawLine(1, b, r, b);
        painter.drawLine(r, 0, r, b);
    }
}

void Tabline::ReadProperties(const QVariantMap &bag)
{
    QFont saved;
    if (bag.contains(QStringLiteral("Font")) && saved.fromString(bag.value(QStringLiteral("Font")).toString()))
        setFont(saved);
    m_fake3D = bag.value(QStringLiteral("Fake3D"), false).toBool();
    // "xLeft" is stored in pixels, as WriteProperties writes it, so it is not converted from
    // twips.
    m_xLeft = bag.value(QStringLiteral("xLeft"), 0).toInt();
    relayout(bag.value(QStringLiteral("Captions"), kDefaultCaption).toString());
    // Tips come after the captions because setCaptionTips only fills tabs that already exist, and
    // the active tab comes last so it is clamped against the new count.
    setCaptionTips(bag.value(QStringLiteral("CaptionTips")).toString());
    setActiveTab(bag.value(QStringLiteral("curTab"), 0).toInt());
}

QVariantMap Tabline::WriteProperties() const
{
    QVariantMap bag;
    // Only a font set on the strip itself is saved, so a font inherited from the parent is not
    // stored with it.
    if (testAttribute(Qt::WA_SetFont))
        bag.insert(QStringLiteral("Font"), font().toString());
    bag.insert(QStringLiteral("CaptionTips"), CaptionTips());
    bag.insert(QStringLiteral("Captions"), Captions());
    bag.insert(QStringLiteral("Fake3D"), m_fake3D);
    bag.insert(QStringLiteral("xLeft"), m_xLeft);
    bag.insert(QStringLiteral("curTab"), m_activeTab);
    return bag;
}
