#include "ui/views/card_dialog.h"

#include "ui/theme/app_colors.h"

#include <QLineEdit>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace quorvel {

CardDialog::CardDialog(const QString &title, QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(title);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CardDialog::styleField(QLineEdit *field)
{
    field->setStyleSheet(u"QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
                         " padding: 10px 12px; font-size: 13px; }"
                         "QLineEdit:focus { border: 1px solid %4; }"_s.arg(AppColors::background.name(),
                                                                           AppColors::text.name(),
                                                                           u"rgba(255,255,255,0.063)"_s,
                                                                           AppColors::accent.name()));
}

void CardDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppColors::line, 1));
    painter.setBrush(AppColors::surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
}

} // namespace quorvel
