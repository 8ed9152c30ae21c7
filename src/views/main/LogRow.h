#pragma once

#include "Models.h"

#include <QWidget>

class ElidedLabel;
class TextLabel;

// One line of a site's activity: timestamp, kind, user and detail, in the monospaced face.
class LogRow : public QWidget
{
    Q_OBJECT
public:
    explicit LogRow(const LogEntry &entry, QWidget *parent = nullptr);

    // The timestamp as shown: the formatted time, or the text itself when it does not parse.
    static QString timestampText(const QString &ts);
    // The part of the user before its first "@", or all of it.
    static QString userText(const QString &user);

    QString timestampShown() const;
    QString kindShown() const;
    QString userShown() const;
    QString detailShown() const;

private:
    TextLabel *m_time;
    TextLabel *m_kind;
    ElidedLabel *m_user;
    ElidedLabel *m_detail;
};
