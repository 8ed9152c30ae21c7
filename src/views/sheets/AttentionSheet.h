#pragma once

#include "FittedSheet.h"

class AppState;
class Button;
class WrapLabel;

// Tells which linked folder the app will not touch and why (the reason of the site's
// "needs attention" state), and copies instructions for a coding agent that puts it back; for a copy
// cut short, which the next deploy settles, it says just that. It closes,
// clearing the state's attention target, by "Close" or Esc, and by itself once the site is gone or
// its folder no longer needs attention.
class AttentionSheet : public FittedSheet
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    AttentionSheet(AppState &state, QString site, QWidget *parent = nullptr);

    QString site() const { return m_site; }
    QString detail() const { return m_detail; }
    bool isCopied() const { return m_copied; }

protected:
    void onClose() override;
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void copyInstructions();
    void refresh();

    AppState &m_state;
    const QString m_site;
    QString m_detail;
    bool m_copied = false;
    WrapLabel *m_explanation;
    Button *m_copy;
};
