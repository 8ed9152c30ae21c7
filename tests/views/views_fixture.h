#pragma once

// Shared pieces of the view tests: what a view shows, read back the way a person sees it.

#include "AppState.h"
#include "ElidedLabel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace ViewFixture {

// The texts of every label and button shown inside `root` (as they would be if `root` were shown),
// in creation order.
inline QStringList visibleTexts(const QWidget *root)
{
    QStringList texts;
    const auto widgets = root->findChildren<QWidget *>();
    for (const QWidget *w : widgets) {
        if (!w->isVisibleTo(root))
            continue;
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(w))
            text = label->text();
        else if (const auto *elided = qobject_cast<const ElidedLabel *>(w))
            text = elided->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            text = button->text();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

enum class Config { none, remote, local };

// No platform host, the remote host "h.example", or a local development platform.
inline void configure(AppState &state, Config config)
{
    if (config == Config::remote)
        state.setConfig(PlatformConfig(QStringLiteral("h.example")));
    else if (config == Config::local)
        state.setConfig(PlatformConfig(QStringLiteral("http://localhost:4321")));
}

inline Identity person(const QString &email)
{
    Identity who;
    who.id = QStringLiteral("u-") + email;
    who.name = QStringLiteral("Ada Lovelace");
    who.email = email;
    return who;
}

template <typename T> T *visibleChild(const QWidget *root, const QString &name)
{
    T *child = root->findChild<T *>(name);
    return child && child->isVisibleTo(root) ? child : nullptr;
}

} // namespace ViewFixture
