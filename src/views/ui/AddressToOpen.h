#pragma once

#include <QUrl>
#include <QWidget>
#include <optional>

class Button;
class QLineEdit;
class TextLabel;

// An address the app could not hand to a browser, for the user to open by hand: a line saying so and
// the whole address in a read-only field (selectable, Ctrl+C) with a button that copies it.
class AddressToOpen : public QWidget
{
    Q_OBJECT
public:
    AddressToOpen(const QString &message, const QString &copyLabel, QWidget *parent = nullptr);

    QUrl address() const { return m_address; }
    // Shows the address, or hides the whole block for none.
    void setAddress(const std::optional<QUrl> &address);
    QLineEdit *field() const { return m_field; }

private:
    QUrl m_address;
    TextLabel *m_message;
    QLineEdit *m_field;
    Button *m_copy;
};
