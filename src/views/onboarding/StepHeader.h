#pragma once

#include <QWidget>

class TextLabel;
class WrapLabel;

// The title and subtitle at the top of each step of the first-run guide; the subtitle wraps and is
// never cut short.
class StepHeader : public QWidget
{
    Q_OBJECT
public:
    StepHeader(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;

private:
    TextLabel *m_title;
    WrapLabel *m_subtitle;
};
