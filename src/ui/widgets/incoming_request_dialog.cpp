/*
 * Asks whether to take the files of one incoming request. Static helpers turn the request into
 * texts, and the constructor stacks them in a scrolling content widget. A key in doubt adds a
 * warning and makes declining the filled, default button. Both buttons stay disabled until the
 * answer delay has run, counted from when the dialog is shown; setAnswerable then enables them and
 * moves the focus. A deadline, when one is set, only feeds a countdown label.
 */
#include "ui/widgets/incoming_request_dialog.h"

#include "core/util/file_names.h"
#include "ui/theme/app_colors.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"
#include "ui/widgets/choice_button.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/file_glyph.h"
#include "ui/widgets/scroll_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStringBuilder>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// One file of the request, with a hairline under it.
class RequestFileRow : public QWidget
{
public:
    explicit RequestFileRow(const FileMeta &file)
    {
        // fileList multiplies this height by the number of files to size the list, so a row must
        // not grow with its content.
        setFixedHeight(IncomingRequestDialog::rowHeight);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new FileGlyph(file.name, 41, 45));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addStretch();
        // The relative path, when there is one, tells apart files of the same name in different
        // folders.
        texts->addWidget(new ElidedLabel(file.rel.value_or(file.name), appFont(12, QFont::Medium), AppColors::text));
        texts->addWidget(plainLabel(formatBytes(static_cast<double>(file.size)), appFont(10), AppColors::textMuted));
        texts->addStretch();
        layout->addLayout(texts, 1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRectF(0, height() - 1, width(), 1), AppColors::line);
    }
};

} // namespace

QString IncomingRequestDialog::summaryOf(const IncomingTransferSession &request)
{
    // One file needs no count or size here, as its row in the list shows the size.
    if (request.files.size() == 1)
        return u"хочет поделиться с вами файлом"_s;
    return u"хочет отправить вам "_s % QString::number(request.files.size()) % u" файл(ов) · "_s
           % formatBytes(static_cast<double>(request.totalBytes()));
}

// The top folders of the relative paths, each once, in the order the files come: "photos/a/1.jpg"
// and "photos/2.jpg" give "photos". Files without a relative path add nothing.
QStringList IncomingRequestDialog::folderNames(const IncomingTransferSession &request)
{
    QStringList names;
    for (const FileMeta &file : request.files) {
        if (!file.rel)
            continue;
        const qsizetype slash = file.rel->indexOf(u'/');
        // Minus one means the file lies in no folder, and zero would give an empty folder name.
        if (slash <= 0)
            continue;
        const QString name = file.rel->left(slash);
        if (!names.contains(name))
            names.append(name);
        // Two are enough for folderNote to choose its plural wording, so a third folder is not
        // named and a long file list need not be read to its end.
        if (names.size() == 2)
            break;
    }
    return names;
}

QString IncomingRequestDialog::securityLine(const IncomingTransferSession &request)
{
    if (!request.encryption)
        return u"Без шифрования"_s;
    return u"Зашифровано · код "_s % request.encryption->code;
}

// The constructor takes the presence of a warning as its sign to favour declining, while
// offersTrust and addSecurity ask isKeyInDoubt. A new kind of doubtful key has to be known to
// both, or the dialog would contradict itself.
std::optional<KeyWarning> IncomingRequestDialog::keyWarning(const IncomingTransferSession &request)
{
    const QString name = u'«' % request.peerName % u'»';
    switch (request.peerKey) {
    case PeerKey::changed:
        return KeyWarning{u"Не тот ключ, что раньше"_s,
                          name % u" связывается с другим ключом, чем прежде. Возможно, устройство переустановили — "
                                 u"а возможно, кто-то в сети выдаёт себя за него. Примите, только если сверили код "
                                 u"с владельцем."_s};
    case PeerKey::downgrade:
        return KeyWarning{u"Без шифрования, хотя раньше было"_s,
                          name % u" раньше шифровал соединение, а этот запрос пришёл открыто. Возможно, кто-то в "
                                 u"сети выдаёт себя за это устройство. Примите, только если уверены, что это оно."_s};
    default:
        return std::nullopt;
    }
}

// Without encryption there is no code to compare, a key in doubt must not be trusted by a tick,
// and a trusted device has nothing left to confirm.
bool IncomingRequestDialog::offersTrust(const IncomingTransferSession &request)
{
    return request.encryption && !request.isKeyInDoubt() && !request.trusted;
}

QString IncomingRequestDialog::securityText() const
{
    return m_security->text();
}

bool IncomingRequestDialog::trustChosen() const
{
    // The box exists only when offersTrust allowed it; without it the answer is no.
    return m_trust && m_trust->isChecked();
}

QString IncomingRequestDialog::folderNote(const IncomingTransferSession &request)
{
    const QStringList names = folderNames(request);
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return u"Папка «"_s % names.first() % u"» сохранится как есть"_s;
    return u"Папки сохранятся как есть: "_s % names.join(u", "_s);
}

IncomingRequestDialog::IncomingRequestDialog(const IncomingTransferSession &request,
                                             std::chrono::milliseconds answerDelay, QWidget *parent)
    : OverlayDialog(parent, 22)
    , m_request(request)
{
    setWindowTitle(u"Входящие файлы"_s);

    auto *content = new QWidget;
    m_content = content;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 28, 28, 24);
    layout->setSpacing(10);

    const std::optional<KeyWarning> warning = keyWarning(request);
    addHeading(layout, warning.has_value());
    addSecurity(layout);
    if (warning) {
        layout->addSpacing(4);
        layout->addWidget(warningBox(*warning));
    }
    layout->addSpacing(6);
    layout->addWidget(fileList());
    if (offersTrust(request)) {
        m_trust = new ChoiceButton(ChoiceButton::Kind::check, u"Код совпадает — доверять этому устройству"_s,
                                   u"Сравните код с тем, что видно на экране отправителя."_s);
        layout->addWidget(m_trust);
    }
    layout->addSpacing(10);
    QPushButton *filled = addButtons(layout, warning.has_value());
    m_countdown = plainLabel(QString(), appFont(11), AppColors::textFaint);
    m_countdown->setAlignment(Qt::AlignCenter);
    // Hidden until setDeadline shows it; countdownText reads this flag to tell whether a countdown
    // is running.
    m_countdown->hide();
    layout->addWidget(m_countdown);

    // The content scrolls when the window is too low for it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollPage(content));
    content->adjustSize();
    // Without a parent the dialog is a window of its own and sizes itself; 440 by 720 is the most
    // room it takes.
    if (!parentWidget())
        resize(panelSize(QSize(440, 720)));

    // Enter accepts, Escape declines. A button becomes the default only once it belongs to
    // the dialog: "Принять" starts as the default ("Отклонить" for a key in doubt), and takes
    // the focus once it answers.
    m_default = filled;
    filled->setDefault(true);
    m_untilAnswerable.setSingleShot(true);
    // Only the interval is set here; showEvent starts the timer.
    m_untilAnswerable.setInterval(answerDelay);
    connect(&m_untilAnswerable, &QTimer::timeout, this, [this] { setAnswerable(true); });
    // With a delay of zero or less the buttons work at once. This has to come after m_default is
    // set, because setAnswerable gives that button the focus.
    setAnswerable(answerDelay <= std::chrono::milliseconds::zero());
}

// The tile, the sender's name, what it sends and where folders go.
void IncomingRequestDialog::addHeading(QVBoxLayout *layout, bool keyInDoubt)
{
    layout->addWidget(keyInDoubt ? iconTile(Icon::warning, 72, 32, 20, AppColors::warning)
                                 : iconTile(Icon::devices, 72, 32, 20),
                      0, Qt::AlignHCenter);
    QLabel *name = plainLabel(m_request.peerName, appFont(19, QFont::Medium), AppColors::text);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    layout->addWidget(name);
    QLabel *summary = plainLabel(summaryOf(m_request), appFont(12), AppColors::textMuted);
    summary->setAlignment(Qt::AlignCenter);
    layout->addWidget(summary);
    if (const QString note = folderNote(m_request); !note.isEmpty()) {
        QLabel *noteLabel = plainLabel(note, appFont(11), AppColors::textFaint);
        noteLabel->setAlignment(Qt::AlignCenter);
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
}

// Encrypted or not, with the code to compare, on one centred line; a trusted device says so.
void IncomingRequestDialog::addSecurity(QVBoxLayout *layout)
{
    auto *security = new QHBoxLayout;
    security->setSpacing(6);
    security->addStretch();
    auto *lock = new QLabel;
    const QColor lockColor = m_request.encryption ? AppColors::accent : AppColors::textMuted;
    lock->setPixmap(makeIcon(m_request.encryption ? Icon::lock : Icon::lockOpen, lockColor, 14).pixmap(14, 14));
    security->addWidget(lock);
    m_security = plainLabel(securityLine(m_request), appFont(12, QFont::Medium),
                            m_request.encryption ? AppColors::text : AppColors::textMuted);
    security->addWidget(m_security);
    security->addStretch();
    layout->addLayout(security);
    // A code checked earlier says nothing about a key now in doubt, so the reassurance is left out
    // then.
    if (m_request.trusted && !m_request.isKeyInDoubt()) {
        QLabel *trusted = plainLabel(u"Доверенное устройство: код уже сверен"_s, appFont(11), AppColors::textFaint);
        trusted->setAlignment(Qt::AlignCenter);
        layout->addWidget(trusted);
    }
}

QFrame *IncomingRequestDialog::warningBox(const KeyWarning &warning)
{
    auto *box = new QFrame;
    // The name limits the style to the box itself. QLabel is a QFrame too, so a bare QFrame
    // selector would draw the border around both labels as well.
    box->setObjectName(u"keyWarning"_s);
    // HexArgb keeps the opacity in the colour's name; the default format would drop it and give
    // solid colours.
    box->setStyleSheet(u"QFrame#keyWarning { background: %1; border: 1px solid %2; border-radius: 14px; }"_s.arg(
        AppColors::withOpacity(AppColors::warning, 0.08).name(QColor::HexArgb),
        AppColors::withOpacity(AppColors::warning, 0.45).name(QColor::HexArgb)));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    boxLayout->setSpacing(4);
    QLabel *title = plainLabel(warning.title, appFont(13, QFont::DemiBold), AppColors::warning);
    title->setWordWrap(true);
    boxLayout->addWidget(title);
    QLabel *text = plainLabel(warning.text, appFont(11), AppColors::text);
    text->setWordWrap(true);
    boxLayout->addWidget(text);
    return box;
}

// The files listed, scrolling past a few rows.
QWidget *IncomingRequestDialog::fileList()
{
    auto *files = new QWidget;
    auto *filesLayout = new QVBoxLayout(files);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(0);
    for (const FileMeta &file : m_request.files)
        filesLayout->addWidget(new RequestFileRow(file));
    QScrollArea *scroll = scrollPage(files);
    // The product is taken in qsizetype and clamped before the cast, so a huge count cannot
    // overflow the int. An empty list still gets the height of one row.
    m_listHeight = static_cast<int>(std::clamp<qsizetype>(m_request.files.size() * rowHeight, rowHeight, maxListHeight));
    scroll->setFixedHeight(m_listHeight);
    return scroll;
}

// "Отклонить" and "Принять"; gives the filled one, which Enter presses: declining, for a key in
// doubt.
QPushButton *IncomingRequestDialog::addButtons(QVBoxLayout *layout, bool keyInDoubt)
{
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_decline = new QPushButton(u"Отклонить"_s);
    m_accept = new QPushButton(u"Принять"_s);
    // The filled button is the one without the outlined variant; the constructor makes it the
    // default and the one that receives the focus.
    QPushButton *filled = keyInDoubt ? m_decline : m_accept;
    (keyInDoubt ? m_accept : m_decline)->setProperty("variant", u"outlined"_s);
    filled->setMinimumHeight(44);
    m_accept->setIcon(makeIcon(Icon::arrowIncoming, keyInDoubt ? AppColors::text : AppColors::onAccent, 16));
    connect(m_decline, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_decline, 1);
    buttons->addWidget(m_accept, 1);
    layout->addLayout(buttons);
    return filled;
}

void IncomingRequestDialog::setDeadline(std::chrono::steady_clock::time_point deadline)
{
    m_deadline = deadline;
    m_tick.setInterval(250); // a second's change shows within a quarter of it
    // May be called again with a new deadline: the unique connection keeps one update per tick. It
    // works with a member function pointer, but would not with a lambda.
    connect(&m_tick, &QTimer::timeout, this, &IncomingRequestDialog::showCountdown, Qt::UniqueConnection);
    m_tick.start();
    m_countdown->show();
    showCountdown();
    // The label just shown makes the content higher, so the sizes are worked out anew.
    m_content->adjustSize();
    if (!parentWidget())
        resize(panelSize(QSize(440, 720)));
}

QString IncomingRequestDialog::countdownText(std::chrono::milliseconds left)
{
    // Rounded up, so zero appears only when the time is over: 1500 ms shows 2, 1000 shows 1 and 1
    // ms still shows 1. A deadline already past shows 0, not a negative number.
    const auto seconds = std::max<qint64>(0, (left.count() + 999) / 1000);
    return u"Без ответа отклонится через "_s % QString::number(seconds) % u" с"_s;
}

QString IncomingRequestDialog::countdownText() const
{
    // isHidden and not isVisible: before the dialog itself is shown, the label is not visible even
    // though the countdown has been set.
    return m_countdown->isHidden() ? QString() : m_countdown->text();
}

void IncomingRequestDialog::showCountdown()
{
    if (!m_deadline)
        return;
    // The steady clock keeps the countdown right when the system time is changed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
    m_countdown->setText(countdownText(left));
    // Only the ticking stops at zero; nothing here closes the dialog or answers the request.
    if (left.count() <= 0)
        m_tick.stop();
}

void IncomingRequestDialog::setAnswerable(bool answerable)
{
    m_answerable = answerable;
    m_accept->setEnabled(answerable);
    m_decline->setEnabled(answerable);
    // A focused button takes Enter for itself. The focus is given as the keyboard gives it,
    // so that it shows the ring of the button Enter presses.
    if (answerable)
        m_default->setFocus(Qt::TabFocusReason);
}

void IncomingRequestDialog::showEvent(QShowEvent *event)
{
    OverlayDialog::showEvent(event);
    // Counted from when it can be seen: it may have waited hidden behind another.
    if (!m_answerable)
        m_untilAnswerable.start();
}

void IncomingRequestDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter finds the default button disabled by itself; Escape would decline.
    if (!m_answerable && event->matches(QKeySequence::Cancel)) {
        // Accepting the event keeps Escape from travelling on to a parent widget.
        event->accept();
        return;
    }
    OverlayDialog::keyPressEvent(event);
}

QSize IncomingRequestDialog::panelSize(QSize room) const
{
    // 420 wide where the window allows, never under 360 nor over 440; as high as the content,
    // which scrolls in a lower window.
    // Wrapped texts are as high as the panel's width makes them.
    const int width = std::clamp(std::min(420, room.width()), 360, 440);
    // The wrapped height at the chosen width can differ from the size hint, so the larger of the
    // two is taken.
    const int height = m_content->hasHeightForWidth() ? std::max(m_content->heightForWidth(width), m_content->sizeHint().height())
                                                      : m_content->sizeHint().height();
    // Capped by the room: content 800 high in a room of 720 gives a panel of 720, and the rest is
    // reached by scrolling.
    return {width, std::min(height + 2, room.height())};
}

} // namespace quorvel
