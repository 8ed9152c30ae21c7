#pragma once

#include "Models.h"
#include "Sheet.h"

class AppState;
class Button;
class QLineEdit;

// Asks before a deletion: the user types the site's name. "Delete" (Return) is enabled only while the
// typed text, without spaces and tabs at its ends, is the name exactly or as shown (see shownName()); it
// closes the sheet and then starts the deletion. "Cancel" (Esc) sends nothing. The field starts empty
// and takes no focus by itself.
class DeleteConfirmSheet : public Sheet
{
    Q_OBJECT
public:
    DeleteConfirmSheet(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);

    static bool isConfirmed(const QString &typed, const QString &name);
    // The name as the sheet's title and field show it: every character that shows nothing of its own
    // (format and control characters, line and paragraph separators, the bidirectional controls among
    // them) is marked as the kit marks those controls, so the name can be typed from what is seen.
    static QString shownName(const QString &name);

    const SiteInfo &site() const { return m_site; }
    QLineEdit *nameField() const { return m_field; }
    Button *confirmButton() const { return m_confirm; }
    Button *cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void confirm();

    AppState &m_state;
    SiteInfo m_site;
    QLineEdit *m_field;
    Button *m_confirm;
    Button *m_cancel;
};
