#pragma once

#include <QRect>
#include <QVariantMap>
#include <QVector>
#include <QWidget>

// A strip of trapezoid tabs hanging from a line, e.g. "&Plain Text|&HTML View|HT&ML Code"
// under an editor. The active tab opens into the page above the line. Positions and
// widths that the strip reports in twips are kept in pixels inside.
class Tabline : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString Captions READ Captions WRITE setCaptions)
    Q_PROPERTY(QString CaptionTips READ CaptionTips WRITE setCaptionTips)
    Q_PROPERTY(int ActiveTab READ ActiveTab WRITE setActiveTab)
    Q_PROPERTY(bool Fake3D READ Fake3D WRITE setFake3D)
    Q_PROPERTY(int TabsOffset READ TabsOffset WRITE setTabsOffset)
public:
    // Number of the error raised when the active tab is to be disabled.
    static constexpr quint32 kActiveTabCannotBeDisabled = 0x80040000u;
    static constexpr int kSlant = 8;
    static constexpr int kDefaultHeightTwips = 300;

    explicit Tabline(QWidget *parent = nullptr);

    QString Captions() const;
    void setCaptions(const QString &captions);
    QString CaptionTips() const;
    void setCaptionTips(const QString &tips);
    int ActiveTab() const { return m_activeTab; }
    void setActiveTab(int index);
    bool Fake3D() const { return m_fake3D; }
    void setFake3D(bool fake3D);
    int TabsOffset() const;
    void setTabsOffset(int twips);
    int TabCount() const { return static_cast<int>(m_tabs.size()); }

    // Out-of-range indexes are ignored on writing and read as "", false or 0.
    QString TabCaption(int index) const;
    void setTabCaption(int index, const QString &caption);
    QString TabToolTip(int index) const;
    void setTabToolTip(int index, const QString &tip);
    bool TabEnabled(int index) const;
    // Refuses to disable the active tab: raises Error and returns false.
    bool setTabEnabled(int index, bool enabled);
    int TabLeft(int index) const;
    int TabWidth(int index) const;
    // The tab's text rectangle in pixels (right and bottom exclusive), for hit tests.
    QRect TabRect(int index) const;
    // The characters behind each tab's "&", a blank for a tab without one, after a leading blank.
    QString AccessKeys() const { return m_accessKeys; }

    // Selects a tab by its access key the way a key press on the strip does.
    void AccessKeyPress(QChar key);

    // Design-time properties under their saved names ("Font", "CaptionTips", "Captions",
    // "Fake3D", "xLeft", "curTab"); missing names take their defaults.
    void ReadProperties(const QVariantMap &bag);
    QVariantMap WriteProperties() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Raised with true whenever the user selects a tab.
    void Click(bool actualClick);
    // A refused change, as error number and text for the host to report.
    void Error(quint32 number, const QString &description);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Tab {
        QString caption;
        QString tip;
        bool disabled = false;
        int left = 0, top = 0, right = 0, bottom = 0;
        bool contains(const QPoint &p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
    };

    bool validIndex(int index) const { return index >= 0 && index < TabCount(); }
    double twipsPerPixel() const;
    void relayout(const QString &captions);
    void paintTab(QPainter &painter, const Tab &tab, const QColor &fill, const QColor &topEdge, bool bold) const;
    void selectByUser(int index);

    QVector<Tab> m_tabs;
    QString m_accessKeys;
    int m_activeTab = 0;
    int m_slant = 0;
    int m_xLeft = 0;
    bool m_fake3D = false;
    int m_requiredHeight = 0;
};
