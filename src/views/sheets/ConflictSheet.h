#pragma once

#include "FittedSheet.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class AppState;
class Button;
class FileListView;
class QTimer;
class QVBoxLayout;
class SheetScrollArea;
class SymbolView;
class TextButton;
class TextLabel;
class WrapLabel;

// Explains a merge conflict in a site's linked folder and gets it fixed: names the teammate, lists
// the files still unresolved (asked of git every 2 s while the sheet is open), copies instructions
// for a coding agent, offers "Keep mine" / "Keep <theirs>", and closes itself once nothing is left
// unresolved. Every way of closing clears the state's conflict target.
class ConflictSheet : public FittedSheet
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;
    // The title's lines at most; a longer one (a teammate's long name) ends in "…".
    static constexpr int maxTitleLines = 3;

    ConflictSheet(AppState &state, QString site, QWidget *parent = nullptr);

    QString site() const { return m_site; }
    QStringList files() const { return m_files; }
    std::optional<QString> counterpart() const { return m_counterpart; }
    bool resolvedSeen() const { return m_resolvedSeen; }
    bool isCopied() const { return m_copied; }
    // Why the last keep failed, shown in the sheet; nothing while none failed.
    std::optional<QString> keepError() const { return m_keepError; }
    // The side a keep settled in the folder and could not publish (true: the user's own); the sheet
    // then offers publishing that side again and no keep.
    std::optional<bool> keptSide() const;

    // The title while unresolved: "Your changes overlap", or "Your change overlaps with <name>’s".
    static QString title(const std::optional<QString> &counterpart);

    void done(int result) override;

protected:
    void onClose() override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> watch();
    QCoro::Task<> poll();
    QCoro::Task<> resolve(bool mine);
    void copyPrompt();
    std::optional<QString> folder() const;
    void followSites();
    void refresh();

    AppState &m_state;
    const QString m_site;
    QString m_folder;
    QStringList m_files;
    std::optional<QString> m_counterpart;
    bool m_copied = false;
    bool m_resolvedSeen = false;
    bool m_started = false;
    bool m_closed = false;
    std::optional<QString> m_keepError;
    // A keep runs; and one has failed since the sheet opened.
    bool m_keeping = false;
    bool m_keepFailed = false;
    // The poll ended without asking again (nothing was left unresolved).
    bool m_pollEnded = false;

    QTimer *m_pollTimer;
    QTimer *m_closeTimer;
    QTimer *m_copiedTimer;

    SymbolView *m_symbol;
    WrapLabel *m_title;
    WrapLabel *m_published;
    QList<QWidget *> m_unresolvedParts;
    FileListView *m_fileList;
    SheetScrollArea *m_fileArea;
    SheetScrollArea *m_errorArea;
    WrapLabel *m_errorText;
    Button *m_copy;
    TextButton *m_keepMine;
    TextButton *m_keepTheirs;
    // The look after a keep settled the merge and could not publish it.
    WrapLabel *m_keptText;
    QWidget *m_publishRow;
    TextButton *m_publishAgain;
};
