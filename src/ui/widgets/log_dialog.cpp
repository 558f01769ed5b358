/*
 * Shows the in-memory log as a live, filterable list inside an overlay window. A new log record
 * only starts a short timer; when it fires, refresh() hands the log's current records and running
 * count to the model, which works out which rows left the front and which joined the end. The
 * model keeps the records beside a list of indexes that pass the level filter, and each row is
 * looked up through those indexes. The dialog's counter and its list-or-empty page follow the
 * model's row count, so they are updated after every change to it.
 */
#include "ui/widgets/log_dialog.h"

#include "state/file_actions.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/scroll_page.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringBuilder>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// The families are tried in order, and the style hint steers the fallback when none is installed.
// Painting and row height both use this font, so a change here moves them together.
QFont monospace()
{
    QFont font;
    font.setFamilies({u"Consolas"_s, u"Menlo"_s, u"Courier New"_s, u"monospace"_s});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    return font;
}

QColor levelColor(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return AppColors::textMuted;
    case LogLevel::info:
        return AppColors::text;
    case LogLevel::warning:
        return AppColors::warning;
    case LogLevel::error:
        return AppColors::danger;
    }
    // Reached only by a value outside the enumerators; such a record is drawn as plain text.
    return AppColors::text;
}

// Paints a record line in its pieces and colours; a row is one line of text.
class LogLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cast is unchecked: the view must hold a LogRecordModel directly, since an index from
        // a proxy model would be read as the wrong type.
        const auto *model = static_cast<const LogRecordModel *>(index.model());
        const LogRecord &record = model->visibleRecord(index.row());
        painter->save();
        // The base paint is not called, so the selection has to be drawn here, before the text
        // that goes over it.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, AppColors::withOpacity(AppColors::accent, 0.08));
        QFont font = monospace();
        QFont bold = font;
        bold.setWeight(QFont::DemiBold);
        const QFontMetricsF metrics(font);
        // drawText at a point takes the baseline, not the top of the text, hence the ascent added
        // to the row's top.
        QPointF pen(option.rect.left() + 12, option.rect.top() + 1.5 + metrics.ascent() + 1);
        // Draws one piece and moves the pen by its width in its own font, so the wider bold level
        // label does not overlap what follows. The pieces must be drawn from left to right.
        const auto piece = [&](const QString &text, const QColor &color, const QFont &pieceFont) {
            painter->setFont(pieceFont);
            painter->setPen(color);
            painter->drawText(pen, text);
            pen.rx() += QFontMetricsF(pieceFont).horizontalAdvance(text);
        };
        const QColor color = levelColor(record.level);
        // The pieces repeat the order, padding and separators of logLineText(); change both
        // together, or the tooltip and the painted row will differ.
        piece(record.timeLabel() % u"  "_s, AppColors::textMuted, font);
        piece(levelLabel(record.level).leftJustified(5), color, bold);
        piece(u"  "_s % record.tag.leftJustified(9), AppColors::accent, font);
        piece(u"  "_s % record.message, color, font);
        if (record.error)
            piece(u"  |  "_s % *record.error, AppColors::danger, font);
        painter->restore();
    }

    // The result depends on the font alone, so all rows are equally high, as the list's uniform
    // item sizes require. A font height of 14 gives 14 * 1.35 + 3 = 21.9, rounded up to 22.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {400, static_cast<int>(std::ceil(QFontMetricsF(monospace()).height() * 1.35 + 3))};
    }
};

// Being checkable, a chip flips its own state on a click before clicked() is emitted.
// LogDialog::setFilter() then sets every chip again, so clicking the chip already chosen leaves it
// checked.
QPushButton *chip(const QString &label)
{
    auto *button = new QPushButton(label);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        u"QPushButton { font-size: 11.5px; border-radius: 7px; padding: 6px 11px; min-height: 0;"
        " color: %1; background: %2; border: 1px solid %3; font-weight: normal; }"
        "QPushButton:checked { color: %4; background: rgba(184, 244, 204, 0.08); border: 1px solid %4;"
        " font-weight: 600; }"_s.arg(AppColors::textMuted.name(), AppColors::raised.name(),
                                     u"rgba(255,255,255,0.063)"_s, AppColors::accent.name()));
    return button;
}

QPushButton *actionButton(const QString &label, Icon icon)
{
    auto *button = new QPushButton(makeIcon(icon, AppColors::textMuted, 16), label);
    button->setProperty("variant", u"text"_s);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QString logLineText(const LogRecord &record)
{
    // Padding lines up the columns but never cuts: a tag of three letters gets six spaces, while
    // one longer than nine pushes the message to the right. Naming the type QString builds the
    // text at once; with auto, the % expression could outlive the temporaries it refers to.
    QString line = record.timeLabel() % u"  "_s % levelLabel(record.level).leftJustified(5) % u"  "_s
                   % record.tag.leftJustified(9) % u"  "_s % record.message;
    if (record.error)
        line += u"  |  "_s % *record.error;
    return line;
}

void LogRecordModel::setRecords(QList<LogRecord> records, quint64 keptCount)
{
    // The unsigned difference is read as signed, so a count lower than the last one comes out
    // negative and leads to a reset.
    const qint64 arrived = static_cast<qint64>(keptCount - m_keptCount);
    // How many old records are no longer held. With 1000 held, 3 arrived and 1000 in the new list,
    // 1000 + 3 - 1000 = 3 have left the front.
    const qint64 left = m_records.size() + arrived - records.size();
    m_keptCount = keptCount;
    // Unless the log was cleared or turned over entirely, the old records still held start
    // the new list.
    if (arrived < 0 || left < 0 || left >= m_records.size() || arrived > records.size()) {
        // An empty model also comes here, as left >= 0 then holds for any left that is not
        // negative. A reset drops the view's selection, which the path below avoids.
        beginResetModel();
        m_records = std::move(records);
        rebuild();
        endResetModel();
        return;
    }
    // The front goes first, so that append() computes its indexes from the shortened list. In the
    // example above, 3 records are dropped and those from position 997 on are appended.
    dropFront(left);
    append(records.mid(records.size() - arrived));
}

void LogRecordModel::dropFront(qsizetype count)
{
    if (count == 0)
        return;
    // m_visible is in ascending order, so a binary search finds the first index that stays. With
    // {0, 2, 5, 7} and count 3, two rows go and the rest become {2, 4}.
    const auto firstKept = std::lower_bound(m_visible.cbegin(), m_visible.cend(), count);
    const int rows = static_cast<int>(firstKept - m_visible.cbegin());
    // Qt does not accept an empty row range, so when only filtered-out records leave, the indexes
    // shift without any signal.
    if (rows > 0)
        beginRemoveRows({}, 0, rows - 1);
    m_visible.remove(0, rows);
    for (qsizetype &index : m_visible)
        index -= count;
    m_records.remove(0, count);
    if (rows > 0)
        endRemoveRows();
}

void LogRecordModel::append(QList<LogRecord> records)
{
    // Indexes into m_records as it will be after the append: with 10 held and 3 arriving of which
    // only the second passes, this is {11}. It must be filled before m_records grows and before
    // records is moved from.
    QList<qsizetype> shown;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // Compares by the order of the LogLevel enumerators; without a filter everything passes.
        // rebuild() applies the same test, and the two must agree.
        if (!m_filter || records[i].level >= *m_filter)
            shown.append(m_records.size() + i);
    }
    // Rows are announced by their place among the visible ones, not by record index, and before
    // either list changes, as the model protocol requires.
    if (!shown.isEmpty())
        beginInsertRows({}, static_cast<int>(m_visible.size()), static_cast<int>(m_visible.size() + shown.size() - 1));
    m_records.append(std::move(records));
    m_visible.append(shown);
    if (!shown.isEmpty())
        endInsertRows();
}

void LogRecordModel::setFilter(std::optional<LogLevel> minimum)
{
    // Any row may appear or vanish under another filter, so the whole model is reset and the view
    // loses its selection.
    beginResetModel();
    m_filter = minimum;
    rebuild();
    endResetModel();
}

// Emits nothing itself, so it must be called between beginResetModel() and endResetModel().
// Walking the records in order keeps m_visible ascending, which dropFront() relies on.
void LogRecordModel::rebuild()
{
    m_visible.clear();
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (!m_filter || m_records[i].level >= *m_filter)
            m_visible.append(i);
    }
}

int LogRecordModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_visible.size());
}

QVariant LogRecordModel::data(const QModelIndex &index, int role) const
{
    // visibleRecord() does no bounds check of its own, so the row is tested here first.
    if (!index.isValid() || index.row() >= m_visible.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return logLineText(visibleRecord(index.row()));
    return {};
}

LogDialog::LogDialog(QWidget *parent)
    : OverlayDialog(parent, 16)
{
    setWindowTitle(u"Логи"_s);
    setClosesOnClickOutside(true);
    // Without a parent there is no window to lay the panel over, so the dialog takes its full size
    // itself.
    if (!parentWidget())
        resize(maxWidth, maxHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(divider());
    // The filters and controls are only created here; layOutToolbar() puts them in the grid, so
    // both calls and the grid itself must come before it.
    makeFilters();
    makeControls();
    m_toolbar = new QWidget;
    new QGridLayout(m_toolbar);
    layOutToolbar();
    layout->addWidget(m_toolbar);
    layout->addWidget(divider());
    layout->addWidget(makeList(), 1);
    makeNotice();

    m_refreshSoon.setSingleShot(true);
    m_refreshSoon.setInterval(50);
    connect(&m_refreshSoon, &QTimer::timeout, this, &LogDialog::refresh);
    // A timer already running is not restarted, so a steady stream of records cannot put the
    // refresh off for ever: records at 0, 10 and 40 ms share the one refresh at about 50 ms.
    AppLog::instance().subscribe(this, [this](const LogRecord &) {
        if (!m_refreshSoon.isActive())
            m_refreshSoon.start();
    });

    // Needs the chips, the counter and the list pages to exist. It checks the first chip, and
    // refresh() then loads the records already in the log.
    setFilter(std::nullopt);
    refresh();
    // Scrolls again once the event loop runs, because during construction the list does not yet
    // have its final size.
    QTimer::singleShot(0, this, &LogDialog::scrollToBottom);
}

QFrame *LogDialog::divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(u"background: rgba(255,255,255,0.063); border: none;"_s);
    return line;
}

// Icon, title, the file, close.
QWidget *LogDialog::makeHeader()
{
    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 16, 14, 14);
    headerLayout->setSpacing(12);
    auto *icon = new QLabel;
    icon->setPixmap(makeIcon(Icon::article, AppColors::accent, 22).pixmap(22, 22));
    headerLayout->addWidget(icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLabel(u"Логи"_s, appFont(16, QFont::DemiBold), AppColors::text));
    // Without an open log file, the line says that the records are kept in memory only.
    const std::optional<QString> file = AppLog::instance().filePath();
    titles->addWidget(new ElidedLabel(file.value_or(u"Файл журнала не открыт — записи только в памяти"_s),
                                      appFont(11.5), AppColors::textMuted));
    headerLayout->addLayout(titles, 1);
    auto *close = new SquareIconButton(Icon::close, u"Закрыть"_s, 32);
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    headerLayout->addWidget(close, 0, Qt::AlignTop);
    return header;
}

// The filter chips and the counter, scrolling sideways when the window is too narrow for them.
void LogDialog::makeFilters()
{
    m_filters = new QWidget;
    auto *filterLayout = new QHBoxLayout(m_filters);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(8);
    // The order must match the levels array in setFilter(), which pairs chips and levels by
    // position.
    const std::pair<QString, std::optional<LogLevel>> filters[] = {{u"Все"_s, std::nullopt},
                                                                   {u"Info+"_s, LogLevel::info},
                                                                   {u"Warn+"_s, LogLevel::warning},
                                                                   {u"Ошибки"_s, LogLevel::error}};
    for (const auto &[label, level] : filters) {
        QPushButton *button = chip(label);
        // The level is captured by copy, since the array it comes from is gone when this function
        // returns.
        connect(button, &QPushButton::clicked, this, [this, level] { setFilter(level); });
        filterLayout->addWidget(button);
        m_chips.append(button);
    }
    filterLayout->addSpacing(6);
    m_counter = plainLabel(QString(), appFont(11.5), AppColors::textMuted);
    filterLayout->addWidget(m_counter);
    filterLayout->addStretch();

    QScrollArea *filterScroll = scrollPage(m_filters);
    filterScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    filterScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Measured after the chips and the counter are in the layout, as the height hint depends on
    // them.
    filterScroll->setFixedHeight(m_filters->sizeHint().height() + 4);
    filterScroll->setMinimumWidth(120);
    m_filterArea = filterScroll;
}

// The auto-scroll switch with the actions, beside the filters or under them by the width.
void LogDialog::makeControls()
{
    m_controls = new QWidget;
    auto *controlLayout = new QHBoxLayout(m_controls);
    controlLayout->setContentsMargins(0, 0, 0, 0);
    controlLayout->setSpacing(4);
    ToggleSwitch::Colors switchColors = ToggleSwitch::settingsColors();
    switchColors.thumbOn = AppColors::accent;
    switchColors.trackOn = AppColors::withOpacity(AppColors::accent, 0.35);
    // Starts on, as m_autoScroll does, and is connected only afterwards.
    m_autoScrollSwitch = new ToggleSwitch(true, switchColors);
    m_autoScrollSwitch->setToolTip(u"Прокручивать к новым записям"_s);
    connect(m_autoScrollSwitch, &QAbstractButton::toggled, this, &LogDialog::setAutoScroll);
    controlLayout->addWidget(m_autoScrollSwitch);
    controlLayout->addWidget(plainLabel(u"автопрокрутка"_s, appFont(11.5), AppColors::textMuted));
    controlLayout->addSpacing(10);
    QPushButton *copy = actionButton(u"Копировать"_s, Icon::copy);
    QPushButton *folder = actionButton(u"Папка"_s, Icon::folderOpen);
    QPushButton *clear = actionButton(u"Очистить"_s, Icon::remove);
    connect(copy, &QPushButton::clicked, this, &LogDialog::copyLog);
    connect(folder, &QPushButton::clicked, this, &LogDialog::openLogFolder);
    connect(clear, &QPushButton::clicked, this, &LogDialog::clearLog);
    for (QPushButton *button : {copy, folder, clear})
        controlLayout->addWidget(button);
}

// The list, or the word that there is nothing.
QWidget *LogDialog::makeList()
{
    m_list = new QListView;
    m_list->setModel(&m_model);
    // The view does not take ownership of its delegate; the list as parent is what deletes it.
    m_list->setItemDelegate(new LogLineDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setStyleSheet(u"QListView { background: transparent; }"_s);
    auto *empty = plainLabel(u"Записей нет"_s, appFont(12.5), AppColors::textMuted);
    empty->setAlignment(Qt::AlignCenter);
    m_listOrEmpty = new QStackedWidget;
    // Page 0 is the list and page 1 the empty text; setFilter() and refresh() select them by these
    // numbers.
    m_listOrEmpty->addWidget(m_list);
    m_listOrEmpty->addWidget(empty);
    return m_listOrEmpty;
}

// A passing word over the list ("Журнал скопирован в буфер"), hidden after a while.
void LogDialog::makeNotice()
{
    m_notice = plainLabel(QString(), appFont(13), AppColors::text);
    m_notice->setStyleSheet(u"background: %1; border-radius: 10px; padding: 10px 14px;"_s.arg(AppColors::raised.name()));
    // A child of the dialog outside its layout, so it can float over the list where showNotice()
    // puts it.
    m_notice->setParent(this);
    m_notice->hide();
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, m_notice, &QWidget::hide);
}

QString LogDialog::counterText() const
{
    // Counts the rows that pass the filter, not all the records held.
    return u"записей: "_s % QString::number(m_model.rowCount());
}

void LogDialog::setFilter(std::optional<LogLevel> minimum)
{
    m_model.setFilter(minimum);
    const std::optional<LogLevel> levels[] = {std::nullopt, LogLevel::info, LogLevel::warning, LogLevel::error};
    // Exactly one chip is checked for the four listed values: warning checks the third alone.
    // Another level, such as debug, still filters but checks none. setChecked() does not emit
    // clicked(), so this does not call setFilter() again.
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setChecked(levels[i] == minimum);
    m_counter->setText(counterText());
    m_listOrEmpty->setCurrentIndex(m_model.rowCount() == 0 ? 1 : 0);
}

void LogDialog::setAutoScroll(bool on)
{
    m_autoScroll = on;
    // Called both by the switch and from code. Setting the switch emits toggled(), which comes
    // back here once; by then the states agree, so it goes no further.
    if (m_autoScrollSwitch->isChecked() != on)
        m_autoScrollSwitch->setChecked(on);
    if (on)
        scrollToBottom();
}

void LogDialog::refresh()
{
    // Read before the model changes, since a reset or removed rows can move the scroll bar. It is
    // put back only when auto-scroll is off.
    const int scroll = m_list->verticalScrollBar()->value();
    m_model.setRecords(AppLog::instance().records(), AppLog::instance().keptCount());
    m_counter->setText(counterText());
    m_listOrEmpty->setCurrentIndex(m_model.rowCount() == 0 ? 1 : 0);
    if (m_autoScroll)
        scrollToBottom();
    else
        m_list->verticalScrollBar()->setValue(scroll);
}

void LogDialog::scrollToBottom()
{
    m_list->scrollToBottom();
}

void LogDialog::copyLog()
{
    // The text comes from the log rather than the model, so neither the level filter nor the
    // selection affects what is copied.
    QApplication::clipboard()->setText(AppLog::instance().exportText());
    showNotice(u"Журнал скопирован в буфер"_s);
}

void LogDialog::openLogFolder()
{
    // Does nothing when the log has no directory.
    if (const std::optional<QString> directory = AppLog::instance().directory())
        openFolder(*directory);
}

void LogDialog::clearLog()
{
    AppLog::instance().clear();
    // Empties the list at once rather than waiting for a new record to start the timer.
    refresh();
}

void LogDialog::showNotice(const QString &text)
{
    m_notice->setText(text);
    // The size must fit the new text before the position is worked out from it: a notice 240 wide,
    // in a panel centred at x = 500, starts at 380.
    m_notice->adjustSize();
    const QRect panel = panelRect();
    m_notice->move(panel.center().x() - m_notice->width() / 2, panel.bottom() - m_notice->height() - 20);
    m_notice->show();
    m_notice->raise();
    // Starting a running timer restarts it, so a second notice gets its full four seconds.
    m_noticeTimer.start(4000);
}

void LogDialog::layOutToolbar()
{
    auto *grid = static_cast<QGridLayout *>(m_toolbar->layout());
    // Taking a widget out of the grid neither deletes nor hides it, and does nothing on the first
    // call, when neither is in it yet. Without this, a widget would keep its old cell as well when
    // the layout switches.
    grid->removeWidget(m_filterArea);
    grid->removeWidget(m_controls);
    grid->setContentsMargins(16, 10, 16, 10);
    if (m_narrow) {
        grid->setVerticalSpacing(6);
        grid->addWidget(m_filterArea, 0, 0);
        grid->addWidget(m_controls, 1, 0, Qt::AlignRight);
    } else {
        grid->setHorizontalSpacing(14);
        grid->addWidget(m_filterArea, 0, 0);
        grid->addWidget(m_controls, 0, 1, Qt::AlignRight);
    }
}

QSize LogDialog::panelSize(QSize room) const
{
    // Each side is limited separately: a room of 800 by 900 gives 800 by 720.
    return room.boundedTo(QSize(maxWidth, maxHeight));
}

void LogDialog::resizeEvent(QResizeEvent *event)
{
    OverlayDialog::resizeEvent(event);
    // Judged by the panel's width, not the dialog's. A panel 619 wide is narrow and one 620 wide
    // is not; the grid is rearranged only when that answer changes.
    const bool narrow = panelRect().width() < narrowWidth;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        layOutToolbar();
    }
}

} // namespace quorvel
