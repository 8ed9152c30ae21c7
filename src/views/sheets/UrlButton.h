#pragma once

#include <QAbstractButton>

// The live address of a deployed site as a wide tinted button: the address without its scheme in
// the accent colour, and an arrow at the far end.
class UrlButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit UrlButton(QWidget *parent = nullptr);

    // The whole address; the label drops a leading "http://" or "https://" and shows the rest as
    // OV::shownText() does, an "&" in it as itself (no keyboard mnemonic).
    void setUrl(const QString &url);
    QString url() const { return m_url; }
    QString label() const { return m_label; }

    static QString withoutScheme(const QString &url);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_url;
    QString m_label;
};
