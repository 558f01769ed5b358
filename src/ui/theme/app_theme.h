#pragma once

#include <QColor>
#include <QFont>

class QApplication;
class QLabel;

namespace quorvel {

enum class TextRole { display, largeTitle, mediumTitle, body, smallBody, smallLabel };

// The dark theme of the whole window: palette, font chain and the look of the standard
// controls. Called once at start-up.
void buildAppTheme(QApplication &app);
// The style sheet buildAppTheme gives the application.
QString appStyleSheet();

// The font chain with a pixel size, weight and letter spacing.
QFont appFont(double pixelSize, QFont::Weight weight = QFont::Normal, double letterSpacing = 0);
QFont roleFont(TextRole role);
QColor roleColor(TextRole role);

// A label that shows text as given, never as markup: peers and the disk name things.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

} // namespace quorvel
