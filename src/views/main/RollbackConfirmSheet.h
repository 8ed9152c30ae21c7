#pragma once

#include "Models.h"
#include "Sheet.h"

#include <QDateTime>

class AppState;
class Button;

// Asks before a rollback: "Roll back <name>" with what the swap does. "Roll back" (Return) closes the
// sheet and then starts the rollback; "Cancel" (Esc) sends nothing. Progress and failure show elsewhere
// (the row's busy text, the main window's alert).
class RollbackConfirmSheet : public Sheet
{
    Q_OBJECT
public:
    RollbackConfirmSheet(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);

    // "Swaps the version rolled back 3h ago by Jane Doe with the one before it. …", or "Swaps the
    // current version …" without a readable deploy time and an author.
    static QString explainer(const SiteInfo &site, const QDateTime &now);

    const SiteInfo &site() const { return m_site; }
    QString explainerText() const { return m_explainer; }
    Button *confirmButton() const { return m_confirm; }
    Button *cancelButton() const { return m_cancel; }

private:
    void confirm();

    AppState &m_state;
    SiteInfo m_site;
    QString m_explainer;
    Button *m_confirm;
    Button *m_cancel;
};
