#pragma once

class QScrollArea;
class QWidget;

namespace quorvel {

// A frameless, see-through scroll area around content, stretching it to the area's width.
// The area itself is no stop of the Tab key, as it would hold the focus showing nothing: its
// keys reach it from the control inside that has the focus, and a control the keyboard moves
// to is scrolled into view.
QScrollArea *scrollPage(QWidget *content);

} // namespace quorvel
