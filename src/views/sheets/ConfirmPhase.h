#pragma once

#include "Models.h"

#include <QSharedPointer>
#include <QWidget>
#include <optional>

class AppState;
class Button;
class DeployFlow;
class ElidedLabel;
class ReplaceNotice;
class RoundedBox;
class SubmitLineEdit;
class SymbolView;
class TextLabel;

// The deploy sheet's first phase: the folder with its size, the site name to deploy under (checked
// at every keystroke), what that name means (a new site, one it replaces, or why it cannot be used),
// and "Cancel" / "Deploy".
class ConfirmPhase : public QWidget
{
    Q_OBJECT
public:
    ConfirmPhase(AppState &state, QSharedPointer<DeployFlow> flow, QWidget *parent = nullptr);

    QWidget *primaryButton() const;
    QWidget *focusTarget() const;

    // The name with spaces and tabs (only) removed at both ends; line breaks stay and make it invalid.
    static QString trimSpacesTabs(const QString &text);
    // "…" until both counts are known, else "<n> file(s) · <size>".
    static QString sizeSummary(std::optional<qint64> files, std::optional<qint64> bytes);

signals:
    void closeRequested();

private:
    void refresh();
    void deploy();
    QString liveSince(const SiteInfo &site) const;

    AppState &m_state;
    QSharedPointer<DeployFlow> m_flow;
    ElidedLabel *m_title;
    ElidedLabel *m_folder;
    TextLabel *m_size;
    RoundedBox *m_nameBox;
    SubmitLineEdit *m_field;
    TextLabel *m_suffix;
    QWidget *m_statusRow;
    SymbolView *m_statusSymbol;
    TextLabel *m_statusText;
    ReplaceNotice *m_replaceBox;
    Button *m_cancel;
    Button *m_deploy;
};
