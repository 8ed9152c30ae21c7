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
    // The same for an address or path as text, copied as it is and shown with its bidirectional
    // controls marked (OV::bidiControlsMarked).
    void setAddressText(const std::optional<QString> &text);
    QString addressText() const;
    QLineEdit *field() const { return m_field; }
    void setMessage(const QString &message);
    QString message() const;

private:
    QUrl m_address;
    QString m_text;
    TextLabel *m_message;
    QLineEdit *m_field;
    Button *m_copy;
};
