#pragma once

#include <QWidget>

class ElidedLabel;
class OVToggle;
class SymbolView;
class TextLabel;

// A switch with an icon, a title and a one-line description. The switch shows `isOn` and asks for a
// change through flipRequested; it never changes itself. While `busy` it is dimmed and takes no click.
class SettingRow : public QWidget
{
    Q_OBJECT
public:
    SettingRow(const QString &symbol, const QString &title, const QString &description, bool isOn, bool busy,
               QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    void setTitle(const QString &title);
    void setDescription(const QString &description);
    void setIsOn(bool isOn);
    void setBusy(bool busy);
    bool isOn() const;
    bool isBusy() const { return m_busy; }

    OVToggle *toggle() const { return m_toggle; }
    TextLabel *titleLabel() const { return m_title; }
    ElidedLabel *descriptionLabel() const { return m_description; }
    // Holds the title and the description; its tooltip is the whole description.
    QWidget *textBox() const { return m_textBox; }
    SymbolView *symbolView() const { return m_symbol; }

signals:
    void flipRequested(bool on);

private:
    SymbolView *m_symbol;
    QWidget *m_textBox = nullptr;
    TextLabel *m_title;
    ElidedLabel *m_description;
    OVToggle *m_toggle;
    bool m_busy = false;
};
