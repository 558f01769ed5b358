/*
 * Provides small helpers for building and emptying the views' layouts. They lean on Qt's parent
 * ownership, so what is handed to them is freed together with its holder, or at once by
 * clearLayout().
 */
#include "ui/views/view_parts.h"

#include "ui/theme/app_colors.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

class WrappedHeight : public QObject
{
public:
    using QObject::QObject;

protected:
    // The cast relies on keepWrappedHeight(), which installs this filter on labels only. A new
    // minimum height may cause another resize, but the same width gives the same height, so it
    // settles.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            auto *label = static_cast<QLabel *>(watched);
            label->setMinimumHeight(label->heightForWidth(label->width()));
        }
        return false;
    }
};

} // namespace

void keepWrappedHeight(QLabel *label)
{
    // The label is the filter's parent, so both go together.
    label->installEventFilter(new WrappedHeight(label));
}

FilterChip::FilterChip(const QString &label, bool selected, QWidget *parent)
    : QPushButton(label, parent)
{
    setCursor(Qt::PointingHandCursor);
    setSelected(selected);
}

void FilterChip::setSelected(bool selected)
{
    setStyleSheet(u"QPushButton { font-size: 12px; border-radius: 10px; padding: 7px 14px; border: none;"
                  " background: %1; color: %2; }"_s.arg(selected ? AppColors::accent.name() : AppColors::surface.name(),
                                                        selected ? u"#183123"_s : AppColors::textMuted.name()));
}

// Widgets are deleted immediately, so do not call this from a signal of a widget inside the
// layout. A nested layout is its own item: it is emptied first, then freed by the final delete.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

QWidget *column(const QList<QWidget *> &children, int spacing)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children)
        layout->addWidget(child);
    return holder;
}

} // namespace quorvel
