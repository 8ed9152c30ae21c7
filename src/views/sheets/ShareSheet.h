#pragma once

#include "Models.h"
#include "Sheet.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

class AppState;
class ElidedLabel;
class LinkFolderRow;
class PersonRow;
class QAction;
class QMenu;
class QVBoxLayout;
class SettingRow;
class ShareButton;
class SheetScrollArea;
class Spinner;
class SubmitLineEdit;
class SymbolView;
class TextLabel;

// Who may open one site and how the team works on it: invited people, the general access mode, the
// site's libraries, client comments, collaboration and the folder link. Every control acts at once
// through one AppState operation and the sheet always shows the site's live record, so a change
// shows when the platform host's answer has been written. The sheet closes when the site leaves the
// site list.
class ShareSheet : public Sheet
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 620;
    // How long "Copied" shows after each click of "Copy link".
    static constexpr std::chrono::milliseconds copiedDuration{1500};

    ShareSheet(AppState &state, const QString &site, QWidget *parent = nullptr);

    // The site's entry in the site list, else the record the sheet was opened with.
    SiteInfo currentSite() const;
    // The access record shown: the live entry's, else the opening record's, else the team default.
    SiteAccess access() const;

    // The typed address without surrounding spaces and tabs, lower-cased.
    static QString normalisedAddress(const QString &typed);
    // The typed address may be added to `access`: it has an "@", is not invited yet and is not the owner.
    static bool canInvite(const QString &typed, const SiteAccess &access);
    static QString libSymbol(const QString &name);
    // "lib-live-cursors" → "Live cursors": prefix dropped, dashes to spaces, only the first letter raised.
    static QString libTitle(const QString &manifestName);
    // The local folder to offer for linking: collaboration on, a folder recorded, not yet a checkout.
    // Reads the configuration file.
    std::optional<QString> linkOffer() const;

    // The actions of the controls.
    void invite();
    void remove(const QString &email);
    void chooseMode(SiteAccessMode mode);
    void copyLink();

    SubmitLineEdit *inviteField() const { return m_inviteField; }
    ShareButton *addButton() const { return m_addButton; }
    ShareButton *closeButton() const { return m_closeButton; }
    ShareButton *copyButton() const { return m_copyButton; }
    ShareButton *doneButton() const { return m_doneButton; }
    ShareButton *modeButton() const { return m_modeButton; }
    QMenu *modeMenu() const { return m_modeMenu; }
    PersonRow *ownerRow() const { return m_ownerRow; }
    // The invited people's rows in the order shown.
    QList<PersonRow *> inviteeRows() const;
    TextLabel *onlyInvitedHint() const { return m_onlyInvitedHint; }
    TextLabel *invitedMatterHint() const { return m_invitedMatterHint; }
    SymbolView *modeSymbol() const { return m_modeSymbol; }
    TextLabel *modeExplanation() const { return m_modeExplanation; }
    Spinner *accessSpinner() const { return m_spinner; }
    // One row per platform library, in the order of the state's list.
    QList<SettingRow *> libRows() const;
    SettingRow *commentsRow() const { return m_commentsRow; }
    SettingRow *collabRow() const { return m_collabRow; }
    LinkFolderRow *linkFolderRow() const { return m_linkRow; }
    QWidget *errorLine() const { return m_errorLine; }
    // Everything between the header and the footer.
    SheetScrollArea *scrollArea() const { return m_scrollArea; }
    TextLabel *errorText() const { return m_errorText; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildInviteField();
    QWidget *buildPeople();
    QWidget *buildGeneralAccess();
    QWidget *buildWorkingTogether();
    QWidget *buildErrorLine();
    QWidget *buildFooter();

    void refresh();
    void refreshPeople(const SiteAccess &access);
    void refreshGeneralAccess(const SiteAccess &access);
    void refreshWorkingTogether(const SiteInfo &current, const SiteAccess &access);
    void refreshLinkOffer();
    void refreshErrorLine();
    void refreshAddButton();
    void refreshModeMenu(SiteAccessMode mode, bool recolour);
    void refreshCopyButton();
    PersonRow *makeInviteeRow(const QString &email);
    SettingRow *makeLibRow(const QString &name);
    bool isYou(const QString &email) const;
    void followSiteList();

    AppState &m_state;
    const SiteInfo m_site;
    bool m_listed = false;
    bool m_copied = false;

    SubmitLineEdit *m_inviteField = nullptr;
    ShareButton *m_addButton = nullptr;
    ShareButton *m_closeButton = nullptr;
    ShareButton *m_copyButton = nullptr;
    ShareButton *m_doneButton = nullptr;
    ShareButton *m_modeButton = nullptr;
    QMenu *m_modeMenu = nullptr;
    QList<QAction *> m_modeActions;
    PersonRow *m_ownerRow = nullptr;
    TextLabel *m_ownerRole = nullptr;
    QVBoxLayout *m_inviteeLayout = nullptr;
    QStringList m_inviteeOrder;
    QHash<QString, PersonRow *> m_inviteeRows;
    TextLabel *m_onlyInvitedHint = nullptr;
    TextLabel *m_invitedMatterHint = nullptr;
    SymbolView *m_modeSymbol = nullptr;
    TextLabel *m_modeExplanation = nullptr;
    Spinner *m_spinner = nullptr;
    QVBoxLayout *m_libLayout = nullptr;
    QStringList m_libOrder;
    QHash<QString, SettingRow *> m_libRows;
    SettingRow *m_commentsRow = nullptr;
    SettingRow *m_collabRow = nullptr;
    LinkFolderRow *m_linkRow = nullptr;
    QWidget *m_errorLine = nullptr;
    TextLabel *m_errorText = nullptr;
    SheetScrollArea *m_scrollArea = nullptr;
};
