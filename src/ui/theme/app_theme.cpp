/*
 * Gives the application its dark look from the colours in AppColors. buildAppTheme works in a
 * fixed order: the style first, then the palette and the font, and the style sheet last. The sheet
 * is plain text, so the colours it takes from AppColors pass through css on their way in. roleFont
 * and roleColor turn a text role into a matching font and colour, and plainLabel puts a font and a
 * colour on a label.
 */
#include "ui/theme/app_theme.h"

#include "ui/theme/app_colors.h"
#include "ui/theme/app_style.h"
#include "ui/widgets/button_keys.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// The alpha goes in as a fraction, which a Qt style sheet accepts from 0 to 1. AppColors::line is
// 0x10FFFFFF, so its alpha is 16 / 255 and the result reads about rgba(255, 255, 255, 0.063).
QString css(const QColor &color)
{
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

} // namespace

QFont appFont(double pixelSize, QFont::Weight weight, double letterSpacing)
{
    QFont font;
    // Qt tries the families in this order and takes the first one the system has.
    font.setFamilies({u"Segoe UI"_s, u"SF Pro Text"_s, u".SF UI Text"_s, u"Roboto"_s, u"Helvetica Neue"_s});
    // setPixelSize takes whole pixels, so a size of 12.5 becomes 13.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QFont roleFont(TextRole role)
{
    switch (role) {
    case TextRole::display:
        return appFont(34, QFont::DemiBold, -1.4);
    case TextRole::largeTitle:
        return appFont(19, QFont::Medium, -0.6);
    case TextRole::mediumTitle:
        return appFont(15, QFont::DemiBold, -0.2);
    case TextRole::body:
        return appFont(13);
    case TextRole::smallBody:
        return appFont(12);
    case TextRole::smallLabel:
        return appFont(11);
    }
    // Reached by a value outside the enumeration, which then gets the body font.
    return appFont(13);
}

QColor roleColor(TextRole role)
{
    return role == TextRole::smallBody || role == TextRole::smallLabel ? AppColors::textMuted : AppColors::text;
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, because a QLabel in its default format guesses from the text whether it
    // is markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The first arg call fills %1 to %9 in one pass, in the order of its colours, and leaves %10 for
// the second call. Inserting a colour in the middle would shift the later ones, so a new one needs
// the next free number and a further arg.
QString appStyleSheet()
{
    // Buttons name their kind in the "variant" property: filled (the default), outlined, text.
    return u"QToolTip { background: %1; color: %2; border: none; border-radius: 8px; padding: 5px 8px; font-size: 12px; }"
        "QPushButton { background: %3; color: %4; border: none; border-radius: 13px; padding: 8px 18px; }"
        "QPushButton:hover { background: %5; }"
        "QPushButton:disabled { background: %6; color: %7; }"
        "QPushButton[variant=\"outlined\"] { background: transparent; color: %2; border: 1px solid %8;"
        " border-radius: 12px; min-height: 42px; padding: 0px 18px; font-size: 13px; }"
        "QPushButton[variant=\"outlined\"]:hover { background: %6; }"
        "QPushButton[variant=\"text\"] { background: transparent; color: %9; font-size: 12px; padding: 6px 8px; }"
        "QPushButton[variant=\"text\"]:hover { background: %6; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 0.12); border-radius: 2px; min-height: 28px; min-width: 28px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QScrollArea { background: transparent; }"
        "QProgressBar { background: %10; border: none; border-radius: 2px; min-height: 5px; max-height: 5px; }"
        "QProgressBar::chunk { background: %3; border-radius: 2px; }"_s
            .arg(css(AppColors::raised), css(AppColors::text), css(AppColors::accent), css(AppColors::onAccent),
                 css(AppColors::accent.lighter(108)), css(AppColors::line), css(AppColors::textMuted),
                 css(AppColors::lineStrong), css(AppColors::textMuted))
            .arg(css(QColor::fromRgba(0x0BFFFFFF)));
}

// QApplication takes ownership of the AppStyle, so nothing here deletes it.
void buildAppTheme(QApplication &app)
{
    // First: a new style brings its own palette and the style sheet is laid over the style.
    app.setStyle(new AppStyle);
    letEnterPressFocusedButtons(app);
    QPalette palette;
    palette.setColor(QPalette::Window, AppColors::background);
    palette.setColor(QPalette::Base, AppColors::surface);
    palette.setColor(QPalette::AlternateBase, AppColors::raised);
    palette.setColor(QPalette::WindowText, AppColors::text);
    palette.setColor(QPalette::Text, AppColors::text);
    palette.setColor(QPalette::Button, AppColors::raised);
    palette.setColor(QPalette::ButtonText, AppColors::text);
    palette.setColor(QPalette::Highlight, AppColors::accent);
    palette.setColor(QPalette::HighlightedText, AppColors::onAccent);
    palette.setColor(QPalette::ToolTipBase, AppColors::raised);
    palette.setColor(QPalette::ToolTipText, AppColors::text);
    palette.setColor(QPalette::PlaceholderText, AppColors::textFaint);
    palette.setColor(QPalette::Link, AppColors::accent);
    app.setPalette(palette);
    // The default for widgets that set no font; font-size rules in the sheet still override it.
    app.setFont(appFont(13));

    app.setStyleSheet(appStyleSheet());
}

} // namespace quorvel
