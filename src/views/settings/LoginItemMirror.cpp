#include "LoginItemMirror.h"

#include "LoginItem.h"

LoginItemMirror::Backend LoginItemMirror::Backend::system()
{
    return {
        .isEnabled = &LoginItem::isEnabled,
        .registerItem = [] { return LoginItem::registerItem(); },
        .unregisterItem = &LoginItem::unregisterItem,
    };
}

LoginItemMirror::LoginItemMirror(Backend backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_value(m_backend.isEnabled())
{}

void LoginItemMirror::setValue(bool on)
{
    // Each restore follows the item's real state, so two rounds settle it; the bound only keeps a
    // store that answers differently every time from spinning here.
    for (int round = 0; round < 4 && on != m_value; ++round) {
        m_value = on;
        emit valueChanged(on);
        const std::optional<QString> error = on ? m_backend.registerItem() : m_backend.unregisterItem();
        if (!error)
            return;
        on = m_backend.isEnabled();
    }
}

void LoginItemMirror::reload()
{
    setValue(m_backend.isEnabled());
}
