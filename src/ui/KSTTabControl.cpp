/*
 * Builds a row of four custom-painted TabButtons that act as page selectors. Clicks go through the
 * control: it raises Change and then calls SelectTab, which repaints every button as selected or
 * not. m_selected is the one selection state, always kept between 1 and 4. ReadProperties and
 * WriteProperties use the same keys and defaults, so a saved bag restores the labels, visibility
 * and selection.
 */
#include "ui/KSTTabControl.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const QColor kSelectedLabel(0xff, 0xff, 0xff);
const QColor kUnselectedLabel(0x00, 0x00, 0x80);

// One page selector: its picture is a rounded plate, its label centred on it.
class TabButton : public QAbstractButton
{
public:
    explicit TabButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    // Not a checkable button: a click must leave the selection to the control, after Change.
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override
    {
        // TextShowMnemonic measures the label as drawn, without the '&' marker.
        const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
        // The width has 36 pixels of padding and a floor of 96: a 40-pixel label gives max(76, 96)
        // = 96, an 80-pixel label gives 116.
        return {std::max(text.width() + 36, 96), text.height() + 16};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by 1.5 so the outline stroke stays within the widget's rectangle.
        const QRectF plate = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QPainterPath path;
        path.addRoundedRect(plate, 5, 5);
        QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
        if (m_selected) {
            fill.setColorAt(0, QColor(0x3a, 0x5f, 0xb0));
            fill.setColorAt(1, QColor(0x14, 0x2c, 0x78));
            painter.setPen(QColor(0x0c, 0x1c, 0x50));
        } else {
            fill.setColorAt(0, QColor(0xfb, 0xfc, 0xfe));
            fill.setColorAt(1, QColor(0xdc, 0xe3, 0xef));
            painter.setPen(QColor(0x9a, 0xa8, 0xc0));
        }
        painter.setBrush(fill);
        painter.drawPath(path);
        // The dotted focus ring sits 3 pixels inside the plate, in the label's colour, so it shows
        // on both fills.
        if (hasFocus()) {
            painter.setPen(QPen(m_selected ? kSelectedLabel : kUnselectedLabel, 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(plate.adjusted(3, 3, -3, -3), 3, 3);
        }
        painter.setPen(m_selected ? kSelectedLabel : kUnselectedLabel);
        QFont bold = font();
        // Only the selected button's label is bold.
        bold.setBold(m_selected);
        painter.setFont(bold);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }

private:
    bool m_selected = false;
};

} // namespace

KSTTabControl::KSTTabControl(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int i = 0; i < kButtonCount; ++i) {
        auto *button = new TabButton(this);
        // Object names Button1 to Button4, so hosts and tests can find each button.
        button->setObjectName(QStringLiteral("Button%1").arg(i + 1));
        // Same default label that ReadProperties uses for a missing key.
        button->setText(QStringLiteral("General"));
        row->addWidget(button);
        // Captures i by value, so each button reports its own 1-based number.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            Q_EMIT Change(i + 1);
            SelectTab(i + 1);
        });
        m_buttons[i] = button;
    }
    row->addStretch(1);
    // Starts with the first button selected, matching m_selected's initial value.
    SelectTab(1);
}

QAbstractButton *KSTTabControl::Button(int button) const
{
    // Maps 1-based numbers to the array; any other number gives nullptr, which the label and
    // visibility methods turn into "" or false.
    return button >= 1 && button <= kButtonCount ? m_buttons[button - 1] : nullptr;
}

QString KSTTabControl::ButtonLabel(int button) const
{
    return Button(button) ? Button(button)->text() : QString();
}

void KSTTabControl::setButtonLabel(int button, const QString &label)
{
    if (QAbstractButton *b = Button(button))
        b->setText(label);
}

bool KSTTabControl::ButtonVisible(int button) const
{
    // isHidden reports the button's own setting, so a hidden control still reports its shown
    // buttons as visible.
    return Button(button) && !Button(button)->isHidden();
}

void KSTTabControl::setButtonVisible(int button, bool visible)
{
    if (QAbstractButton *b = Button(button))
        b->setVisible(visible);
}

void KSTTabControl::SelectTab(int index)
{
    // Clamped, so 0 selects button 1 and 7 selects button 4.
    m_selected = std::clamp(index, 1, kButtonCount);
    for (int i = 0; i < kButtonCount; ++i)
        static_cast<TabButton *>(m_buttons[i])->setSelected(i + 1 == m_selected);
}

void KSTTabControl::ReadProperties(const QVariantMap &bag)
{
    for (int i = 1; i <= kButtonCount; ++i) {
        setButtonLabel(i, bag.value(QStringLiteral("Button%1Label").arg(i), QStringLiteral("General")).toString());
        setButtonVisible(i, bag.value(QStringLiteral("Button%1Visible").arg(i), true).toBool());
    }
    // A missing or non-numeric value converts to 1 or 0, and the clamp turns either into button 1.
    SelectTab(bag.value(QStringLiteral("SelectedItem"), 1).toInt());
}

QVariantMap KSTTabControl::WriteProperties() const
{
    QVariantMap bag;
    bag.insert(QStringLiteral("SelectedItem"), m_selected);
    for (int i = 1; i <= kButtonCount; ++i) {
        bag.insert(QStringLiteral("Button%1Label").arg(i), ButtonLabel(i));
        bag.insert(QStringLiteral("Button%1Visible").arg(i), ButtonVisible(i));
    }
    return bag;
}
