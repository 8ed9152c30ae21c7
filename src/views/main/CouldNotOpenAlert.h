#pragma once

#include "Sheet.h"

#include <functional>

class AddressToOpen;
class Button;

// An address or folder nothing could be started for, on the main window: the reason and the whole
// address in a selectable field with a button that copies it, wide enough for the title and the
// address, and "OK". Dismissing it (OK, Esc, the window's close button) runs `onDismiss`.
class CouldNotOpenAlert : public Sheet
{
    Q_OBJECT
public:
    static constexpr int alertWidth = 460;
    static constexpr int widestAlert = 760;

    CouldNotOpenAlert(const QString &message, const QString &address, std::function<void()> onDismiss,
                      QWidget *parent = nullptr);

    void setFailure(const QString &message, const QString &address);
    AddressToOpen *address() const { return m_address; }
    Button *okButton() const { return m_ok; }

protected:
    void onClose() override;

private:
    // The room the field's frame and padding take, and the space between it and its button.
    static constexpr int fieldPadding = 20;
    static constexpr int addressSpacing = 6;

    AddressToOpen *m_address;
    Button *m_ok;
    std::function<void()> m_onDismiss;
};
