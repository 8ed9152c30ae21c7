#pragma once

#include "Models.h"
#include "Sheet.h"

class AppState;

// Minimal stand-in for the delete confirmation until the real sheet is merged: keeps the agreed
// constructor; shows the site's name and closes.
class DeleteConfirmSheet : public Sheet
{
    Q_OBJECT
public:
    DeleteConfirmSheet(AppState &state, const SiteInfo &site, QWidget *parent = nullptr);

    SiteInfo site() const { return m_site; }

private:
    SiteInfo m_site;
};
