#pragma once

#include "core/logging/app_log.h"
#include "ui/widgets/overlay_dialog.h"

#include <QAbstractListModel>
#include <QTimer>

#include <optional>

class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace quorvel {

class ToggleSwitch;

// The records of the log that pass a level filter, for a list view.
class LogRecordModel : public QAbstractListModel
{
public:
    // The record of a row, for the delegate that paints it.
    static constexpr int recordRole = Qt::UserRole + 1;

    // The log's records now, and AppLog::keptCount() with them. Records that only arrived or
    // left the ring change only their rows, so the view keeps its selection and place.
    void setRecords(QList<LogRecord> records, quint64 keptCount);
    void setFilter(std::optional<LogLevel> minimum);
    std::optional<LogLevel> filter() const { return m_filter; }
    const LogRecord &visibleRecord(int row) const { return m_records[m_visible[row]]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void rebuild();
    void dropFront(qsizetype count);
    void append(QList<LogRecord> records);

    QList<LogRecord> m_records;
    quint64 m_keptCount = 0;
    QList<qsizetype> m_visible;
    std::optional<LogLevel> m_filter;
};

// One record as one line: time, level, tag, message and error, in the log's colours.
QString logLineText(const LogRecord &record);

// The live log in a modal window: level filter, counter, auto-scroll, and copy, folder and
// clear actions. Records arriving in a burst are taken in at most every 50 ms.
class LogDialog : public OverlayDialog
{
    Q_OBJECT

public:
    static constexpr int narrowWidth = 620;
    static constexpr int maxWidth = 1000;
    static constexpr int maxHeight = 720;

    explicit LogDialog(QWidget *parent = nullptr);

    const LogRecordModel &model() const { return m_model; }
    QString counterText() const;
    bool autoScroll() const { return m_autoScroll; }
    bool isNarrow() const { return m_narrow; }
    void setFilter(std::optional<LogLevel> minimum);
    void setAutoScroll(bool on);
    void copyLog();
    void openLogFolder();
    void clearLog();
    QListView *list() const { return m_list; }

protected:
    QSize panelSize(QSize room) const override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The parts of the window, made once by the constructor.
    static QFrame *divider();
    QWidget *makeHeader();
    void makeFilters();
    void makeControls();
    QWidget *makeList();
    void makeNotice();

    void refresh();
    void scrollToBottom();
    void layOutToolbar();
    void showNotice(const QString &text);

    LogRecordModel m_model;
    QListView *m_list = nullptr;
    QStackedWidget *m_listOrEmpty = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_notice = nullptr;
    QWidget *m_filters = nullptr;
    QWidget *m_filterArea = nullptr;
    QWidget *m_controls = nullptr;
    QWidget *m_toolbar = nullptr;
    QList<QPushButton *> m_chips;
    ToggleSwitch *m_autoScrollSwitch = nullptr;
    bool m_autoScroll = true;
    bool m_narrow = false;
    QTimer m_refreshSoon;
    QTimer m_noticeTimer;
};

} // namespace quorvel
