#pragma once

#include <QWidget>
#include <functional>

class ElidedLabel;
class ShareButton;

// The offer to link a site's local folder to its repository: "Link ~/folder", why it matters, and a
// "Link" button that runs `action` (disabled while `busy`).
class LinkFolderRow : public QWidget
{
    Q_OBJECT
public:
    LinkFolderRow(const QString &path, bool busy, std::function<void()> action, QWidget *parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString &path);
    void setBusy(bool busy);

    ElidedLabel *titleLabel() const { return m_title; }
    ShareButton *linkButton() const { return m_button; }

private:
    QString m_path;
    std::function<void()> m_action;
    ElidedLabel *m_title;
    ShareButton *m_button;
};
