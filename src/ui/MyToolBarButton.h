#pragma once

#include <QPixmap>
#include <QVariantMap>
#include <QWidget>

class QLabel;

// A flat toolbar button: a picture over a caption, framed only while the mouse is over
// it and sunken while pressed. Hover comes from enter and leave events once Start has
// been called.
class MyToolBarButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(QPixmap ButtonImage READ ButtonImage WRITE SetImage)
public:
    enum class Frame { Hidden, Raised, Pressed };

    explicit MyToolBarButton(QWidget *parent = nullptr);

    QString Caption() const;
    void setCaption(const QString &caption);
    QPixmap ButtonImage() const { return m_image; }
    void SetImage(const QPixmap &image);
    // Disabling also greys the caption and the picture; a disabled button never raises Click.
    bool Enabled() const { return isEnabled(); }

    // Starts showing the hover frame.
    void Start();
    Frame frame() const;

    // Saved properties: "ButtonImage", "Caption" (default ""), "Enabled" (default true).
    void ReadProperties(const QVariantMap &bag);
    QVariantMap WriteProperties() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void Click();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_picture;
    QLabel *m_caption;
    QPixmap m_image;
    bool m_tracking = false;
    bool m_hovered = false;
    bool m_pressed = false;
};
