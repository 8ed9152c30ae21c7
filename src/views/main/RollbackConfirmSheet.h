#pragma once

#include "Models.h"
#include "Sheet.h"

class AppState;

// Minimal stand-in for the rollback confirmation until the real sheet is merged: keeps the agreed
// constructor; shows the site's name and closes.
class RollbackConfirmSheet : public Sheet
{
    Q_OBJECT
public:
    RollbackConfirmSheet(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);

    SiteInfo site() const { return m_site; }

private:
    SiteInfo m_site;
};
