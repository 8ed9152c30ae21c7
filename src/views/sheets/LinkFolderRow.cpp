/*
 * Builds a row with a link symbol, a column of the folder title over an explanation, and a "Link"
 * button at the end. The button runs the stored action. setPath rewrites the title from a path,
 * and setBusy enables or disables the button. The constructor applies both to its arguments, so a
 * new row starts in the given state.
 */
#include "LinkFolderRow.h"

#include "CollabPrompts.h"
#include "ElidedLabel.h"
#include "ShareButton.h"
#include "ShareTexts.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

LinkFolderRow::LinkFolderRow(const QString &path, bool busy, std::function<void()> action, QWidget *parent)
    : QWidget(parent), m_action(std::move(action)), m_title(new ElidedLabel({}, Qt::ElideMiddle, this)),
      m_button(new ShareButton(ShareTexts::link, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(32, 8, 0, 8);
    row->setSpacing(12);

    // Centred in a 20-wide box: the symbol view draws itself in the middle of its width.
    auto *symbol = new SymbolView(QStringLiteral("link"), 14, OV::Role::accentDark, this);
    symbol->setFixedWidth(20);
    row->addWidget(symbol);

    m_title->setFont(OV::font(12.5, QFont::Medium));
    m_title->setRole(OV::Role::textPrimary);
    // The ignored horizontal policy lets the column shrink below the text's width, so the labels
    // elide instead of widening the row. The title elides in the middle, which keeps both ends of
    // the path.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *explanation = new ElidedLabel(ShareTexts::linkFolderExplanation, Qt::ElideRight, this);
    explanation->setFont(OV::font(11.5));
    explanation->setRole(OV::Role::textSecondary);
    explanation->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(m_title);
    column->addWidget(explanation);
    row->addLayout(column, 1);

    m_button->setColors(OV::Role::accentDark);
    m_button->setPixelFont(12, QFont::Medium);
    m_button->setPadding(4, 4);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // An empty action is allowed; the click then does nothing.
        if (m_action)
            m_action();
    });

    setPath(path);
    setBusy(busy);
}

void LinkFolderRow::setPath(const QString &path)
{
    m_path = path;
    // m_path keeps the path as given, while the title shows CollabPrompts' display form of it.
    m_title->setText(ShareTexts::linkFolder(CollabPrompts::folderDisplay(path)));
}

void LinkFolderRow::setBusy(bool busy)
{
    m_button->setEnabled(!busy);
}
