/*
 * Lays out the main page and keeps it in step with the controller and the settings. buildFrame()
 * makes what depends on the width (sidebar or bottom navigation, content area, banner), and
 * buildContent() fills the content area by mode and section. Change signals lead to refresh(),
 * which updates the existing widgets and calls buildContent() only when the mode has changed. Each
 * rebuild forgets the shown state of the top bar and the warning, so that the refresh() at its end
 * fills them in again. refresh() also closes and opens the dialog for an incoming transfer, one at
 * a time.
 */
#include "ui/screens/home_screen.h"

#include "core/config/app_config.h"
#include "state/app_settings.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/views/forget_key_dialog.h"
#include "ui/views/history_view.h"
#include "ui/views/receive_view.h"
#include "ui/views/send_view.h"
#include "ui/views/settings_view.h"
#include "ui/views/view_parts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/incoming_request_dialog.h"
#include "ui/widgets/nav.h"
#include "ui/widgets/notice_strip.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/promo_banner.h"
#include "ui/widgets/scroll_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// The circular progress indicator shown before the controller is ready.
class Spinner : public QWidget
{
public:
    Spinner()
    {
        setFixedSize(40, 40);
        // The animated value is the arc's angle in degrees, one full turn a second, and a loop
        // count of -1 repeats it without end.
        m_turn.setStartValue(0.0);
        m_turn.setEndValue(360.0);
        m_turn.setDuration(1000);
        m_turn.setLoopCount(-1);
        connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent *) override { m_turn.start(); }
    void hideEvent(QHideEvent *) override { m_turn.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppColors::accent, 3.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // QPainter counts arcs in sixteenths of a degree, counter-clockwise; the minus sign makes
        // the turn clockwise. A value of 90 gives -1440, and the span of 100 * 16 is 100 degrees.
        const int start = static_cast<int>(-m_turn.currentValue().toDouble() * 16);
        painter.drawArc(QRectF(rect()).adjusted(4, 4, -4, -4), start, 100 * 16);
    }

private:
    QVariantAnimation m_turn;
};

class IconLabel : public QLabel
{
public:
    IconLabel(Icon icon, const QColor &color, int side)
    {
        setPixmap(makeIcon(icon, color, side).pixmap(side, side));
        setFixedSize(side, side);
    }
};

QWidget *fatalError(const QString &text)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->addStretch();
    layout->addWidget(new IconLabel(Icon::error, AppColors::danger, 34), 0, Qt::AlignHCenter);
    QLabel *title = plainLabel(u"Не удалось запустить Quorvel Send"_s, appFont(16, QFont::DemiBold), AppColors::text);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel *detail = plainLabel(text, appFont(12.5), AppColors::textMuted);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    layout->addWidget(detail);
    layout->addStretch();
    return box;
}

// The warning strip: amber tint, icon, text and a close button.
class WarningStrip : public QWidget
{
public:
    WarningStrip(const QString &text, std::function<void()> onClose)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 10, 8, 10);
        layout->setSpacing(12);
        layout->addWidget(new IconLabel(Icon::warning, AppColors::warning, 20), 0, Qt::AlignTop);
        QLabel *label = plainLabel(text, appFont(12.5), AppColors::text);
        label->setWordWrap(true);
        layout->addWidget(label, 1);
        auto *close = new SquareIconButton(Icon::close, u"Скрыть"_s, 30);
        close->setObjectName(u"warningClose"_s);
        connect(close, &QAbstractButton::clicked, this, [onClose] { onClose(); });
        layout->addWidget(close, 0, Qt::AlignTop);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppColors::withOpacity(AppColors::warning, 0.2), 1));
        painter.setBrush(AppColors::withOpacity(AppColors::warning, 0.08));
        // Moving the edges in by half a pixel keeps the whole 1-pixel outline inside the widget,
        // so none of it is cut off at the border.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

} // namespace

HomeScreen::HomeScreen(AppController &controller, AppSettings &settings, DesktopHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    setAutoFillBackground(true);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    // A child of the screen but in no layout, so clearing m_root for a new frame leaves the strip
    // and its notices in place.
    m_notices = new NoticeStrip(this);
    // Over the content, not the sidebar or the banner, and clear of the send button.
    m_notices->setArea([this] {
        return m_contentHost ? QRect(m_contentHost->mapTo(this, QPoint(0, 0)), m_contentHost->size()) : rect();
    });
    m_notices->setKeepClearOf([this]() -> std::optional<QRect> {
        // The cast gives null for any other section and while m_view is null, so the strip keeps
        // clear only of a send button that is on screen.
        const auto *send = dynamic_cast<const SendView *>(m_view);
        if (!send || !send->sendButton()->isVisible())
            return std::nullopt;
        return QRect(send->sendButton()->mapTo(this, QPoint(0, 0)), send->sendButton()->size());
    });
    // Complaints of the views come back here as plain notice strips.
    m_hooks.notify = [notices = QPointer<NoticeStrip>(m_notices)](const QString &text) {
        // The hook holds a QPointer, so a call after the strip is destroyed does nothing. It has
        // to be set before buildFrame(), because the views get m_hooks as they are made.
        if (notices)
            notices->showNotice(text, false);
    };
    connect(&m_controller, &AppController::noticeAdded, this, &HomeScreen::showNotice, Qt::QueuedConnection);
    connect(&m_controller, &AppController::changed, this, &HomeScreen::refresh);
    connect(&m_settings, &AppSettings::changed, this, &HomeScreen::refresh);
    m_wide = width() >= wideFrom;
    buildFrame();
}

HomeScreen::~HomeScreen() = default;

HomeScreen::Mode HomeScreen::mode() const
{
    if (m_controller.startupError())
        return Mode::fatal;
    return m_controller.isReady() ? Mode::running : Mode::starting;
}

std::optional<QString> HomeScreen::warningText() const
{
    if (m_controller.serverWarning())
        return m_controller.serverWarning();
    return m_controller.networkWarning();
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = width() >= wideFrom;
    // Resizing within one layout keeps the current view; crossing wideFrom makes a new one for the
    // same section.
    if (wide != m_wide || !m_framed) {
        m_wide = wide;
        buildFrame();
    }
}

void HomeScreen::buildFrame()
{
    m_framed = true;
    clearLayout(m_root);
    // These point into the frame just cleared. Nulling them keeps selectSection() and refresh()
    // from reaching old widgets, since only one of the two navigations is made again.
    m_sidebar = nullptr;
    m_bottomNav = nullptr;
    m_banner = nullptr;
    m_view = nullptr;

    const auto select = [this](AppSection section) { selectSection(section); };
    auto *body = new QWidget;
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    if (m_wide) {
        m_sidebar = new Sidebar(m_section, select);
        bodyLayout->addWidget(m_sidebar);
    }
    m_contentHost = new QWidget;
    new QVBoxLayout(m_contentHost);
    m_contentHost->layout()->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(m_contentHost, 1);
    m_root->addWidget(body, 1);
    if (!m_wide) {
        m_bottomNav = new BottomNav(m_section, select);
        m_root->addWidget(m_bottomNav);
    }
    m_banner = new PromoBanner(promoCreativeForRotation(m_settings.promoRotation()), !m_wide);
    // A closed banner stays closed across rebuilds because the choice lives in m_promoClosed, not
    // in the widget; the zero height takes its room away from the start.
    if (m_promoClosed) {
        m_banner->setClosed(true);
        m_banner->setFixedHeight(0);
    }
    connect(m_banner, &PromoBanner::closeRequested, this, [this] {
        m_promoClosed = true;
        m_banner->setClosed(true);
    });
    m_root->addWidget(m_banner);
    buildContent();
    // The new frame's widgets stack above a notice already shown, and the content's new
    // place is known only once the frame is laid out.
    m_contentHost->installEventFilter(m_notices);
    m_notices->raise();
}

void HomeScreen::buildContent()
{
    QLayout *host = m_contentHost->layout();
    clearLayout(host);
    m_topBar = nullptr;
    m_topBarOnline.reset();
    m_warning = nullptr;
    m_view = nullptr;
    m_warningText.clear();
    // Has to be set before refresh() is called below: refresh() rebuilds when mode() differs from
    // m_mode, and with the old value the two would call each other without end.
    m_mode = mode();
    if (m_mode == Mode::fatal) {
        host->addWidget(fatalError(*m_controller.startupError()));
        refresh();
        return;
    }
    if (m_mode == Mode::starting) {
        auto *holder = new QWidget;
        auto *layout = new QVBoxLayout(holder);
        layout->addStretch();
        layout->addWidget(new Spinner, 0, Qt::AlignHCenter);
        layout->addStretch();
        host->addWidget(holder);
        refresh();
        return;
    }

    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(m_wide ? 40 : 18, m_wide ? 28 : 16, m_wide ? 40 : 18, 24);
    auto *columnHolder = new QWidget;
    columnHolder->setMaximumWidth(1400);
    m_column = new QVBoxLayout(columnHolder);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(20);
    pageLayout->addWidget(columnHolder);
    host->addWidget(scrollPage(page));

    // The top bar.
    m_topBar = new QWidget;
    auto *bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(8);
    // Exactly one item goes in here: refresh() keeps item 0 and replaces all after it. Its stretch
    // of 1 pushes the state to the right end.
    if (m_wide)
        bar->addWidget(plainLabel(u"Ваши файлы. Ваши устройства."_s, appFont(13), AppColors::textMuted), 1);
    else
        bar->addWidget(new BrandMark(true), 1);
    // The top bar stays at index 0 of the column; refresh() puts the warning at index 1, between
    // it and the view.
    m_column->addWidget(m_topBar);

    switch (m_section) {
    case AppSection::send:
        m_view = new SendView(m_controller, !m_wide, m_hooks);
        break;
    case AppSection::receive:
        m_view = new ReceiveView(m_controller, m_settings, !m_wide);
        break;
    case AppSection::history:
        m_view = new HistoryView(m_controller);
        break;
    case AppSection::settings:
        m_view = new SettingsView(m_controller, m_settings, !m_wide, m_hooks);
        break;
    }
    m_column->addWidget(m_view);
    m_column->addStretch();
    refresh();
}

void HomeScreen::selectSection(AppSection section)
{
    // Stored first, since buildContent() picks the view by it. The frame itself stays, and
    // choosing the current section again makes its view anew.
    m_section = section;
    if (m_sidebar)
        m_sidebar->setCurrent(section);
    if (m_bottomNav)
        m_bottomNav->setCurrent(section);
    buildContent();
}

void HomeScreen::refresh()
{
    if (mode() != m_mode) {
        buildContent(); // calls back here
        return;
    }
    const std::optional<QString> warning = warningText();
    // Any warning counts as offline, including one about the server.
    const bool isOnline = !warning;
    if (m_sidebar)
        m_sidebar->setDevice(AppConfig::deviceName(), m_controller.isReady() && isOnline);

    if (m_mode == Mode::running && m_topBar) {
        // The right end of the top bar: Wi-Fi icon, the state, and the dot when online;
        // rebuilt only when the state changes, not on every progress tick.
        if (m_topBarOnline != isOnline) {
            // An empty m_topBarOnline differs from both true and false, so the first refresh()
            // after the top bar is rebuilt gets here whatever the state.
            m_topBarOnline = isOnline;
            auto *bar = static_cast<QHBoxLayout *>(m_topBar->layout());
            // Taking index 1 repeatedly works because the later items move down. A layout item
            // does not own its widget, so both are deleted.
            while (bar->count() > 1) {
                QLayoutItem *item = bar->takeAt(1);
                delete item->widget();
                delete item;
            }
            bar->addWidget(new IconLabel(isOnline ? Icon::wifi : Icon::wifiOff,
                                         isOnline ? QColor::fromRgba(0xFFB1BBB4) : AppColors::warning, 18));
            m_statusText.clear();
            if (m_wide) {
                m_statusText = isOnline ? u"В одной сети"_s : u"Нет сети"_s;
                bar->addWidget(plainLabel(m_statusText, appFont(12), isOnline ? AppColors::textMuted : AppColors::warning));
                if (isOnline)
                    bar->addWidget(new OnlineDot(6, AppColors::accent));
            }
        }

        const QString text = warning.value_or(QString());
        if (text != m_warningText) {
            m_warningText = text;
            delete m_warning;
            m_warning = nullptr;
            if (warning) {
                m_warning = new WarningStrip(*warning, [this] { m_controller.dismissNetworkWarning(); });
                m_column->insertWidget(1, m_warning);
            }
        }
    }
    // The order matters: reject() runs the finished handler before it returns, which clears
    // m_dialogOpen, so the next call can already schedule a dialog for the request that took the
    // old one's place.
    closeWithdrawnDialog();
    maybeOpenDialog();
}

void HomeScreen::showNotice(const UiNotice &notice)
{
    // Notices that arrive while the screen is not visible are dropped, not kept for later.
    if (!isVisible())
        return;
    std::optional<NoticeStrip::Action> action;
    if (notice.folder)
        action = NoticeStrip::Action{u"Открыть папку"_s, [this] { m_controller.openDownloadsFolder(); }};
    if (notice.refusedKey) {
        // Copied because the notice is only a reference for this call, while the button may be
        // pressed later. With both fields set, this action replaces the folder one.
        const RefusedKey device = *notice.refusedKey;
        action = NoticeStrip::Action{u"Забыть ключ…"_s, [this, device] {
            ForgetKeyDialog::ask(m_controller, device.deviceId, device.deviceName, window());
        }};
    }
    m_notices->showNotice(notice.message, notice.isError, action);
}

void HomeScreen::maybeOpenDialog()
{
    if (m_dialogOpen || !m_controller.pendingIncoming())
        return;
    // Set at scheduling time, before any dialog exists, so further refresh() calls do not schedule
    // a second one.
    m_dialogOpen = true;
    // After the current frame, so that a burst of changes opens one dialog.
    QTimer::singleShot(0, this, [this] {
        const std::optional<IncomingTransferSession> request = m_controller.pendingIncoming();
        if (!request) {
            // The request can go away between scheduling and this call; without the reset, no
            // later request would get a dialog.
            m_dialogOpen = false;
            return;
        }
        m_dialog = new IncomingRequestDialog(*request, m_controller.answerDelay(), window());
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (const auto deadline = m_controller.declinesAt(*request))
            m_dialog->setDeadline(*deadline);
        // The handler keeps its own copy of the request, so the answer goes to the one that was on
        // screen even if another is pending by then.
        connect(m_dialog, &QDialog::finished, this, [this, dialog = m_dialog.data(), shown = *request](int result) {
            // A closed dialog lives on until it is deleted and would finish again if closed
            // again; from here on it is not the open one.
            m_dialog = nullptr;
            m_dialogOpen = false;
            const bool accepted = result == QDialog::Accepted;
            // A device is trusted only when the request was accepted, trust was chosen in the
            // dialog and respondToIncoming() returned true; otherwise trustDevice() is not called.
            const bool trust = accepted && dialog->trustChosen();
            if (m_controller.respondToIncoming(shown, accepted) && trust)
                m_controller.trustDevice(shown.peerId, shown.peerFingerprint);
        });
        m_dialog->open();
    });
}

void HomeScreen::closeWithdrawnDialog()
{
    if (!m_dialog)
        return;
    const std::optional<IncomingTransferSession> request = m_controller.pendingIncoming();
    // The request it shows can no longer be answered (withdrawn, or replaced by another of its
    // session, which gets a dialog of its own); its answer would reach nobody.
    if (!request || *request != m_dialog->request())
        m_dialog->reject();
}

} // namespace quorvel
