#pragma once

#include <QWidget>

class ElidedLabel;

// One person with access to a site: an avatar letter in the address's tint, the display name (with
// " (you)" for the signed-in user) over the address, and the caller's role widget at the end.
class PersonRow : public QWidget
{
    Q_OBJECT
public:
    // Takes ownership of `role`.
    PersonRow(const QString &email, bool isYou, QWidget *role, QWidget *parent = nullptr);

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    void setIsYou(bool isYou);
    QWidget *role() const { return m_role; }

    QString displayName() const;
    // The avatar's letter: the address's first character, upper-cased.
    QString letter() const;
    ElidedLabel *nameLabel() const { return m_name; }
    ElidedLabel *addressLabel() const { return m_address; }

private:
    void apply();
    QString m_email;
    bool m_isYou;
    QWidget *m_avatar;
    ElidedLabel *m_name;
    ElidedLabel *m_address;
    QWidget *m_role;
};
