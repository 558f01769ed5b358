#pragma once

#include <QPushButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace quorvel {

// A pill that can be chosen: accent fill with dark text when selected, surface otherwise.
class FilterChip : public QPushButton
{
public:
    FilterChip(const QString &label, bool selected, QWidget *parent = nullptr);
    void setSelected(bool selected);
};

// A wrapped label in nested layouts does not always get the height its width needs; this
// keeps its minimum height at what its current width needs.
void keepWrappedHeight(QLabel *label);

// Removes and deletes every item of a layout, widgets included.
void clearLayout(class QLayout *layout);

// A vertical list of widgets in a panel-less column, rebuilt from scratch.
QWidget *column(const QList<QWidget *> &children, int spacing = 0);

} // namespace quorvel
