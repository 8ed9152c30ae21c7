/*
 * Asks the user to type a site's name before deleting it. The field's textChanged enables Delete
 * only while isConfirmed accepts the text, which trims spaces and tabs at both ends and compares
 * it with the name as stored or as shownName renders it. shownName puts the replacement character
 * in place of each format, control, line or paragraph separator character. confirm closes the
 * sheet and then starts the deletion; showEvent gives focus to the sheet, not the field.
 */
#include "DeleteConfirmSheet.h"

#include "AppState.h"
#include "Button.h"
#include "ConfirmSheetLayout.h"
#include "ListTexts.h"
#include "OV.h"

#include <QLineEdit>

DeleteConfirmSheet::DeleteConfirmSheet(AppState &state, const SiteInfo &site, QWidget *parent)
    : Sheet(400, parent), m_state(state), m_site(site), m_field(new QLineEdit),
      m_confirm(new Button(ListTexts::deleteButton(), Button::Kind::destructive)),
      m_cancel(new Button(ListTexts::cancel(), Button::Kind::secondary))
{
    m_field->setFont(OV::monoFont(12.5));
    m_field->setPlaceholderText(ListTexts::typeToConfirm(OV::shownText(shownName(site.name))));
    m_field->setFixedHeight(28);
    ConfirmSheetLayout::build(this, QStringLiteral("trash"), OV::Role::systemRed,
                              ListTexts::deleteTitle(shownName(site.name)), ListTexts::deleteWarning(), m_field,
                              m_cancel, m_confirm);
    // Disabled until a match, since the field starts empty.
    m_confirm->setEnabled(false);
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString &typed) { m_confirm->setEnabled(isConfirmed(typed, m_site.name)); });
    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QAbstractButton::clicked, this, &DeleteConfirmSheet::confirm);
}

bool DeleteConfirmSheet::isConfirmed(const QString &typed, const QString &name)
{
    qsizetype from = 0;
    qsizetype to = typed.size();
    // Only spaces and tabs are trimmed: "  blog\t" matches "blog".
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(typed.at(from)))
        ++from;
    while (to > from && blank(typed.at(to - 1)))
        --to;
    const QStringView trimmed = QStringView(typed).sliced(from, to - from);
    // The name as the sheet shows it confirms too: what it marks cannot be typed from what is seen.
    return trimmed == name || trimmed == shownName(name);
}

QString DeleteConfirmSheet::shownName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (qsizetype at = 0; at < name.size();) {
        char32_t code = name.at(at).unicode();
        qsizetype length = 1;
        // A high surrogate followed by a low one is one character, categorised as a whole; an
        // unpaired surrogate is taken as one unit on its own.
        if (QChar::isHighSurrogate(code) && at + 1 < name.size() && name.at(at + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(name.at(at), name.at(at + 1));
            length = 2;
        }
        switch (QChar::category(code)) {
        case QChar::Other_Format:
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            // A name with a left-to-right mark between two letters shows as those letters around
            // one replacement character.
            shown += QChar(QChar::ReplacementCharacter);
            break;
        default:
            shown += QStringView(name).sliced(at, length);
            break;
        }
        at += length;
    }
    return shown;
}

void DeleteConfirmSheet::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    // The field waits to be clicked; the sheet itself holds the focus, so Return reaches only "Delete".
    setFocus(Qt::OtherFocusReason);
}

void DeleteConfirmSheet::confirm()
{
    // The deletion below uses these copies, not the members, so it does not read the sheet after
    // accept().
    AppState &state = m_state;
    const SiteInfo site = m_site;
    accept();
    // Not awaited: the row shows the progress, the main window a failure.
    state.deleteSite(site);
}
